#include "ui/widget_kit.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDesktopServices>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QImageReader>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextDocument>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "base/paths.hpp"
#include "ui/lanczos.hpp"

namespace {

// Property names for a button's stored look. A property that was never set reads back as an
// invalid QVariant, which is how apply_button_sheet knows to use its default.
constexpr const char* BG = "vq_bg";
constexpr const char* FG = "vq_fg";
constexpr const char* PRESSED_BG = "vq_pressed_bg";
constexpr const char* PRESSED_FG = "vq_pressed_fg";
constexpr const char* PAD_X = "vq_pad_x";
constexpr const char* PAD_Y = "vq_pad_y";

// Writes the whole sheet anew, because setStyleSheet replaces the previous one. Without stored
// pressed colours, the pressed state looks like the current normal state.
void apply_button_sheet(QAbstractButton* b)
{
    const auto prop = [b](const char* name, const QString& fallback) {
        const auto v = b->property(name);
        return v.isValid() ? v.toString() : fallback;
    };
    const QString bg = prop(BG, "#FFFFFF");
    const QString fg = prop(FG, "#000000");
    const int pad_x = b->property(PAD_X).isValid() ? b->property(PAD_X).toInt() : 12;
    const int pad_y = b->property(PAD_Y).isValid() ? b->property(PAD_Y).toInt() : 4;
    // arg() fills the lowest-numbered markers left, so the four colours take %1 to %4, then pad_y
    // takes %5 and pad_x %6. The defaults give "padding: 4px 12px", vertical first.
    b->setStyleSheet(QString("QAbstractButton { background: %1; color: %2; border: none; "
                             "padding: %5px %6px; }"
                             "QAbstractButton:pressed { background: %3; color: %4; }")
                         .arg(bg, fg, prop(PRESSED_BG, bg), prop(PRESSED_FG, fg))
                         .arg(pad_y)
                         .arg(pad_x));
}

// Enter/leave colouring of one button; a child of the button, so it goes with it.
class HoverFilter : public QObject
{
public:
    // The object name is what add_hover_effect searches for when it replaces an earlier filter, so
    // the two must agree.
    HoverFilter(QAbstractButton* button, QString normal, QString hover)
        : QObject(button)
        , button_(button)
        , normal_(std::move(normal))
        , hover_(std::move(hover))
    {
        setObjectName("vq_hover");
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == button_) {
            // Both colours are fixed at construction. Leaving restores normal_, not whatever was
            // set in the meantime, so a lasting colour change also needs a new add_hover_effect
            // call.
            if (event->type() == QEvent::Enter)
                set_button_colors(button_, hover_);
            else if (event->type() == QEvent::Leave)
                set_button_colors(button_, normal_);
        }
        // False lets the event go on to the button, which still needs it for its own handling.
        return false;
    }

private:
    QAbstractButton* button_;
    QString normal_;
    QString hover_;
};

// Where the Windows faces are missing, faces of nearly the same widths stand in, so that
// texts measured for Windows fit here too: Liberation Sans (Arial's widths, within a few
// per cent of Segoe UI's) and Inconsolata (a Consolas-like face, a little narrower).
// The wider Noto and DejaVu faces come after them, then emoji and CJK.
QStringList fallbacks(const QString& family)
{
    // The requested family stays first in either list, so it is used wherever it is installed. Any
    // family other than these two gets the proportional list.
    if (family == "Consolas" || family == "Courier New")
        return {family,           "Inconsolata", "Liberation Mono",  "DejaVu Sans Mono",
                "Noto Sans Mono", "monospace",   "Noto Color Emoji", "Noto Sans Mono CJK SC"};
    return {family,        "Liberation Sans",  "Noto Sans",
            "DejaVu Sans", "Noto Color Emoji", "Noto Sans CJK SC"};
}

// Keeps the width the standard delegate works out and overrides only the height, so rows do not
// grow with their font or content.
class FixedRowHeight : public QStyledItemDelegate
{
public:
    FixedRowHeight(QObject* parent, int height)
        : QStyledItemDelegate(parent)
        , height_(height)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        auto size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(height_);
        return size;
    }

private:
    int height_;
};

} // namespace

QColor qcolor(std::string_view hex) { return QColor(qstr(hex)); }

QString qstr(std::string_view text)
{
    // The length is passed because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString plain_tooltip(const QString& text)
{
    if (text.isEmpty())
        return {};
    // The tag makes Qt treat the tooltip as rich text, so long lines wrap, while pre-wrap keeps
    // the line breaks of the text. Escaping shows markup characters literally: "a<b" is sent as
    // "a&lt;b".
    return "<p style=\"white-space:pre-wrap\">" + text.toHtmlEscaped() + "</p>";
}

QFont named_font(const QString& family, double points, bool bold)
{
    QFont f(family);
    f.setFamilies(fallbacks(family));
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

QFont ui_font(double points, bool bold) { return named_font("Segoe UI", points, bold); }

QFont mono_font(double points)
{
    auto f = named_font("Consolas", points);
    // The hint asks Qt for a fixed-width face if none of the listed families is installed.
    f.setStyleHint(QFont::Monospace);
    return f;
}

// Returns the outer shadow frame and the card inside it. The card has no layout of its own yet,
// and both widgets go with the shadow's parent when there is one.
std::pair<QFrame*, QWidget*> create_card(QWidget* parent, const QString& title)
{
    auto* shadow = new QFrame(parent);
    shadow->setObjectName("vq_card_shadow");
    shadow->setStyleSheet(
        QString("QFrame#vq_card_shadow { background: %1; }").arg(qstr(THEME.card_shadow)));
    auto* layout = new QVBoxLayout(shadow);
    // The single free pixel at the right and bottom lets the shadow frame's background show as an
    // edge.
    layout->setContentsMargins(0, 0, 1, 1);
    layout->setSpacing(0);

    QWidget* card = nullptr;
    if (!title.isEmpty()) {
        // A lone '&' in a group box title marks a shortcut key, so it is doubled to be shown:
        // "A&B" becomes "A&&B".
        auto* box = new QGroupBox("  " + QString(title).replace('&', "&&") + "  ", shadow);
        box->setFont(ui_font(10, true));
        // The title is drawn inside the padding, so the top padding must hold one line of text
        // plus 4 pixels: a font height of 16 gives 20. The font has to be set before it is
        // measured here.
        box->setStyleSheet(
            QString("QGroupBox#vq_card { background: %1; border: 1px solid %2; margin: 0; "
                    "padding-top: %4px; }"
                    "QGroupBox#vq_card::title { subcontrol-origin: padding; "
                    "subcontrol-position: top left; color: %3; padding: 3px 0 0 1px; }")
                .arg(qstr(THEME.card), qstr(THEME.card_border), qstr(THEME.text_primary))
                .arg(QFontMetrics(box->font()).height() + 4));
        card = box;
    } else {
        auto* frame = new QFrame(shadow);
        frame->setStyleSheet(QString("QFrame#vq_card { background: %1; border: 1px solid %2; }")
                                 .arg(qstr(THEME.card), qstr(THEME.card_border)));
        card = frame;
    }
    // Both sheets select by this name, which keeps their border and background off other frames
    // placed inside the card.
    card->setObjectName("vq_card");
    layout->addWidget(card);
    return {shadow, card};
}

QPushButton* create_modern_button(QWidget* parent, const QString& text,
                                  std::function<void()> command, const QString& style,
                                  const QString& icon, int width)
{
    // The reference points into button_style's static table, so it outlives the temporary string
    // used for the lookup.
    const auto& s = button_style(style.toStdString());
    const QString caption = icon.isEmpty() ? text : (icon + " " + text).trimmed();
    auto* b = new QPushButton(caption, parent);
    b->setObjectName("vq_button");
    b->setFlat(true);
    b->setFont(ui_font(9, s.bold));
    b->setCursor(Qt::PointingHandCursor);
    b->setProperty("vq_style", qstr(s.name));
    const QString bg = qstr(s.background);
    const QString fg = qstr(s.foreground);
    // These properties are stored before set_button_colors builds the first sheet, so that sheet
    // already has the right text and pressed colours.
    b->setProperty(FG, fg);
    b->setProperty(PRESSED_BG, QString::fromStdString(darken_color(s.background, 0.1)));
    b->setProperty(PRESSED_FG, fg);
    set_button_colors(b, bg);
    // Width counts characters, not pixels: digits 7 pixels wide and a width of 10 give 7 * 10 + 24
    // = 94. The 24 matches the default padding of 12 on each side. Zero or less leaves the size to
    // the layout.
    if (width > 0)
        b->setFixedWidth(b->fontMetrics().horizontalAdvance(QChar('0')) * width + 24);
    // Calling an empty std::function would throw, so a button without a command gets no
    // connection.
    if (command)
        QObject::connect(b, &QPushButton::clicked, b,
                         [command = std::move(command)] { command(); });
    add_hover_effect(b, bg, QString::fromStdString(lighten_color(s.background, 0.15)));
    return b;
}

void set_button_colors(QAbstractButton* button, const QString& background,
                       const QString& foreground)
{
    button->setProperty(BG, background);
    // An empty foreground keeps the stored one. The pressed colours are not touched either, so a
    // new background alone does not change how the button looks while held down.
    if (!foreground.isEmpty())
        button->setProperty(FG, foreground);
    apply_button_sheet(button);
}

QString button_background(const QAbstractButton* button) { return button->property(BG).toString(); }
QString button_foreground(const QAbstractButton* button) { return button->property(FG).toString(); }

// Replaces padding and pressed colours together and leaves the normal colours as stored.
void set_button_shape(QAbstractButton* button, int pad_x, int pad_y, const QString& pressed_bg,
                      const QString& pressed_fg)
{
    button->setProperty(PAD_X, pad_x);
    button->setProperty(PAD_Y, pad_y);
    button->setProperty(PRESSED_BG, pressed_bg);
    button->setProperty(PRESSED_FG, pressed_fg);
    apply_button_sheet(button);
}

void add_hover_effect(QAbstractButton* button, const QString& normal_color,
                      const QString& hover_color)
{
    const QString hover =
        hover_color.isEmpty()
            ? QString::fromStdString(lighten_color(normal_color.toStdString(), 0.15))
            : hover_color;
    // Qt runs the filter installed last first, so an old filter left in place would act after the
    // new one and put its own colours back.
    for (auto* old :
         button->findChildren<HoverFilter*>(QString("vq_hover"), Qt::FindDirectChildrenOnly)) {
        button->removeEventFilter(old);
        delete old;
    }
    // Leave/Enter also reach disabled widgets; Qt delivers them regardless of state.
    button->setAttribute(Qt::WA_Hover, true);
    // The button is the filter's parent and deletes it.
    button->installEventFilter(new HoverFilter(button, normal_color, hover));
}

QPushButton* create_flat_button(QWidget* parent, const char* name, const QString& text, bool bold,
                                const QString& background, int pad_x, int pad_y,
                                const QString& hover)
{
    // Starts from a default-style button and then overrides its font, colours, padding and hover.
    // add_hover_effect comes last and replaces the filter that create_modern_button installed;
    // otherwise leaving the button would bring back the primary colour.
    auto* b = create_modern_button(parent, text);
    b->setObjectName(name);
    b->setFont(ui_font(8, bold));
    b->setCursor(Qt::PointingHandCursor);
    set_button_colors(b, background, "#FFFFFF");
    // The pressed colour equals the normal background, so a press while hovering shows as a return
    // from the hover colour.
    set_button_shape(b, pad_x, pad_y, background, "#FFFFFF");
    add_hover_effect(b, background, hover);
    return b;
}

void setup_modern_treeview_style(QAbstractItemView* view, const QString& style_name)
{
    view->setProperty("vq_style", style_name);
    const QString sheet =
        QString("QAbstractItemView { background: %1; color: %2; border: none; "
                "selection-background-color: %3; selection-color: %4; }"
                "QAbstractItemView::item { height: 26px; }"
                "QAbstractItemView::item:selected { background: %3; color: %4; }"
                "QHeaderView { background: %5; border: none; }"
                "QHeaderView::section { background: %5; color: %6; border: none; "
                "padding: 2px 4px; font-weight: bold; }"
                "QHeaderView::section:hover { background: %7; }")
            .arg(qstr(THEME.card), qstr(THEME.text_primary), qstr(THEME.primary_bg),
                 qstr(THEME.primary_dark), qstr(THEME.surface), qstr(THEME.text_secondary),
                 qstr(THEME.divider));
    view->setStyleSheet(sheet);
    view->setFont(ui_font(8));
    view->setFrameShape(QFrame::NoFrame);
    // Trees and tables need different settings for their rows and headers; any other view keeps
    // just the shared sheet, font and frame setting.
    if (auto* tree = qobject_cast<QTreeView*>(view)) {
        // Lets the tree measure one row and apply its height to all, which is valid only while all
        // rows are equally high.
        tree->setUniformRowHeights(true);
        tree->header()->setFont(ui_font(8, true));
    } else if (auto* table = qobject_cast<QTableView*>(view)) {
        // A table takes its row heights from the vertical header, so the 26 pixels are set there
        // as well. The minimum keeps rows from being dragged smaller.
        table->verticalHeader()->setDefaultSectionSize(26);
        table->verticalHeader()->setMinimumSectionSize(26);
        table->horizontalHeader()->setFont(ui_font(8, true));
        table->setShowGrid(false);
    }
}

void set_row_height(QAbstractItemView* view, int height)
{
    // A view does not take ownership of its delegate, so the view is passed as parent to have it
    // deleted along with the view.
    view->setItemDelegate(new FixedRowHeight(view, height));
}

// The tag carries both the kind of row and its parity, so the caller decides the striping:
// "group_even" and "group_odd" give two shades of blue. An unlisted tag gives white.
QColor group_row_colour(std::string_view tag)
{
    static const std::pair<std::string_view, const char*> colours[] = {
        {"channel_even", "#fff8e1"},   {"channel_odd", "#fff3cd"}, {"supergroup_even", "#e8f5e9"},
        {"supergroup_odd", "#dcedc8"}, {"group_even", "#e3f2fd"},  {"group_odd", "#bbdefb"}};
    for (const auto& [name, colour] : colours)
        if (tag == name)
            return QColor(colour);
    return QColor("#ffffff");
}

QTreeWidget* create_group_tree(QWidget* parent, const char* name, int name_width)
{
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(name);
    tree->setProperty("vq_style", "TG.Treeview");
    tree->setColumnCount(4);
    tree->setHeaderLabels({"✓", "Name", "👥", "Type"});
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    // The delegate gives every row the same 30 pixels, which the uniform row heights set above
    // rely on.
    set_row_height(tree, 30);
    tree->setFont(ui_font(10));
    // Four rows at least, so that the window fits a 768-pixel screen; more where there is room.
    tree->setMinimumHeight(4 * 30 + 30);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Row and selection colours go through the palette; only the header gets a style sheet.
    auto palette = tree->palette();
    palette.setColor(QPalette::Base, QColor("#ffffff"));
    palette.setColor(QPalette::Highlight, QColor("#c8e6c9"));
    palette.setColor(QPalette::HighlightedText, QColor("#1b5e20"));
    tree->setPalette(palette);
    tree->header()->setStyleSheet(
        "QHeaderView::section { background: #f0f0f0; color: #333; font-weight: bold; }");
    tree->header()->setStretchLastSection(false);
    const int widths[] = {32, name_width, 58, 85};
    for (int c = 0; c < 4; ++c)
        tree->setColumnWidth(c, widths[c]);
    // Column 1 now takes whatever width is left, so name_width is only its starting width. With
    // 600 pixels for the columns, the others use 32 + 58 + 85 = 175 and the name gets 425.
    tree->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    tree->headerItem()->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
    for (int c : {0, 2, 3})
        tree->headerItem()->setTextAlignment(c, Qt::AlignCenter);
    return tree;
}

QImage lanczos_scaled(const QImage& image, int width, int height)
{
    // Premultiplied alpha keeps the hidden colour of transparent pixels from bleeding into visible
    // edges when neighbours are blended. The format also fixes four bytes per pixel, which the
    // copy below counts on.
    const QImage src = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const auto pixels = lanczos_resize(src.constBits(), src.width(), src.height(),
                                       static_cast<int>(src.bytesPerLine()), width, height);
    // An empty result is passed on as a null image, which callers can test with isNull().
    if (pixels.empty())
        return {};
    QImage out(width, height, QImage::Format_RGBA8888_Premultiplied);
    // The resized rows are packed at width * 4 bytes, while QImage chooses its own line length, so
    // each row is copied separately. At width 32 a row is 128 bytes and row 2 starts at byte 256.
    // The cast before multiplying avoids int overflow in the offset.
    for (int y = 0; y < height; ++y)
        std::memcpy(out.scanLine(y), pixels.data() + static_cast<std::size_t>(y) * width * 4,
                    static_cast<std::size_t>(width) * 4);
    return out;
}

QPixmap load_logo(int size, const std::filesystem::path& dir)
{
    const auto file = (dir.empty() ? get_exe_dir() : dir) / "Logo.png";
    std::error_code ec;
    // A missing logo gives a null pixmap silently; only a file that exists but cannot be decoded
    // prints a message.
    if (!std::filesystem::exists(file, ec))
        return {};
    QImageReader reader(QString::fromStdString(path_to_utf8(file)));
    const QImage image = reader.read();
    if (image.isNull()) {
        std::printf("Cannot load logo: %s\n", reader.errorString().toUtf8().constData());
        // Flushing makes the message appear at once even when stdout is buffered, as with a pipe
        // or file.
        std::fflush(stdout);
        return {};
    }
    // Both sides become size, so a logo that is not square is stretched: 100 x 50 with size 40
    // turns into 40 x 40.
    return QPixmap::fromImage(lanczos_scaled(image, size, size));
}

void open_home_url(const QString& home_url)
{
    // A failure is only printed; the caller gets no result to check.
    if (!QDesktopServices::openUrl(QUrl(home_url))) {
        std::printf("Cannot open URL: no handler could open %s\n", home_url.toUtf8().constData());
        std::fflush(stdout);
    }
}

void centre_over(QWidget* window, const QWidget* over)
{
    if (!window || !over)
        return;
    const QWidget* main = over->window();
    const QSize size = window->size().expandedTo(window->sizeHint());
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(main->frameGeometry().center());
    if (const QScreen* screen = main->screen()) {
        const QRect free = screen->availableGeometry();
        frame.moveLeft(std::clamp(frame.left(), free.left(),
                                  std::max(free.left(), free.right() - frame.width())));
        frame.moveTop(std::clamp(frame.top(), free.top(),
                                 std::max(free.top(), free.bottom() - frame.height())));
    }
    window->move(frame.topLeft());
}
