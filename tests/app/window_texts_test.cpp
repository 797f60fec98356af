// Every tab of the real window, in every language, at the default size: no text is cut,
// and opening a tab leaves the focus out of every entry.
#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeWidget>

#include "app/gui_app.hpp"
#include "app/signal_hub.hpp"
#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/localisation.hpp"
#include "shell/main_window.hpp"
#include "signal/alerts_log_card.hpp"
#include "support/probe_listener.hpp"
#include "support/recording_boxes.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_wait.hpp"
#include "telegram/stand_in.hpp"
#include "terminals/terminals_card.hpp"
#include "webhook/rate_limiter.hpp"
#include "webhook/server_card.hpp"

namespace {

// Holds plain pointers and deletes nothing, so copies refer to the same hub and window.
struct BuiltWindow
{
    SignalHub* hub = nullptr;
    MainWindow* window = nullptr;
    WindowParts parts;
};

// Built as the program builds it, in the language now set. Kept for the whole run: the
// hub's background threads may still use it after a test ends, as in the program.
BuiltWindow build_window()
{
    static TempDir dir;
    static StandIn stand_in;
    static std::ostringstream out;
    static ConsoleLog console(out);
    static AppLogger logger;
    static RateLimiter limiter;
    static RecordingBoxes boxes;
    static std::vector<BuiltWindow> kept;

    HubSettings settings;
    settings.folders.working_dir = dir.path();
    settings.folders.appdata = [] { return std::optional<std::filesystem::path>(); };
    settings.lifecycle.probe = {"127.0.0.1", closed_port(), 80};
    settings.first_scan_delay = std::chrono::milliseconds(0);
    settings.telegram.library = StandIn::path();
    settings.telegram.working_dir = dir.path();
    settings.telegram.api_id = "12345";
    settings.telegram.api_hash = "0123456789abcdef0123456789abcdef";
    // With its history, as the program runs: the alerts card then offers the export.
    settings.history.days = 90;
    settings.history.file = dir / ("history_" + std::to_string(kept.size()) + ".sqlite3");

    BuiltWindow w;
    w.hub = new SignalHub(settings, limiter, console, logger);
    MainWindowOptions options;
    options.logo_dir = dir.path();
    options.language_file = dir / "zorq_language.json";
    w.window = new MainWindow(options, console, logger);
    w.window->set_message_boxes(&boxes);
    w.parts = fill_window(*w.window, *w.hub, console, logger);
    w.window->set_popup_min_shown_ms(0);
    w.window->resize(MainWindow::WIDTH, MainWindow::HEIGHT);
    kept.push_back(w);
    return w;
}

QString name_of(const QWidget* w)
{
    return QString("%1 \"%2\"").arg(w->metaObject()->className(), w->objectName());
}

// True when `w` lies wholly inside every ancestor up to `root` (a parent clips its children).
bool inside_ancestors(const QWidget* w, const QWidget* root)
{
    QRect r = w->rect();
    for (const QWidget* p = w; p && p != root; p = p->parentWidget()) {
        r.translate(p->pos());
        if (!p->parentWidget() || p->isWindow())
            break;
        if (p->parentWidget()->inherits("QAbstractScrollArea") ||
            p->parentWidget()->objectName() == "qt_scrollarea_viewport")
            return true; // scrolled into view on demand
        if (!p->parentWidget()->rect().contains(r))
            return false;
    }
    return true;
}

// Each visible text that does not fit its room, with what it needs and what it has.
std::vector<std::string> cut_texts(QWidget* root)
{
    // Findings are collected rather than asserted, so one pass lists every cut text it finds. Each
    // widget is measured by the rule for its kind, and kinds without a rule are skipped.
    std::vector<std::string> cut;
    const auto report = [&](const QWidget* w, const QString& text, int need, int room) {
        cut.push_back(QString("%1 %2: needs %3 px, has %4")
                          .arg(name_of(w), text.left(60).replace('\n', " / "))
                          .arg(need)
                          .arg(room)
                          .toStdString());
    };
    for (auto* w : root->findChildren<QWidget*>()) {
        // Asks whether the widget would show if `root` did, which leaves out the pages of tabs
        // that are not open.
        if (!w->isVisibleTo(root) || w->width() <= 0)
            continue;
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) {
            text = l->text();
            // A wrapped label breaks its lines to suit its width, so what can run short is height;
            // an unwrapped one runs short of width.
            if (l->wordWrap()) {
                const int need = l->heightForWidth(l->width());
                if (need > l->height())
                    report(l, text, need, l->height());
            } else if (l->sizeHint().width() > l->width()) {
                report(l, text, l->sizeHint().width(), l->width());
            }
        } else if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
            text = b->text();
            int need = 0;
            // A caption may have several lines, and the widest decides: lines of 40 and 70 px need
            // 74 with the 4 px of slack.
            if (qobject_cast<QPushButton*>(b)) {
                // QPushButton's size hint has a floor of its own; the text is what counts.
                for (const auto& line : text.split('\n'))
                    need = std::max(need, b->fontMetrics().horizontalAdvance(line) + 4);
            } else {
                // For check boxes, radio buttons and the like the hint also takes in the indicator
                // beside the text.
                need = b->sizeHint().width();
            }
            if (need > b->width())
                report(b, text, need, b->width());
        } else if (auto* g = qobject_cast<QGroupBox*>(w); g && !g->title().isEmpty()) {
            text = g->title();
            // Spaces around a title are padding and may be cut, so they are not measured.
            const int need = QFontMetrics(g->font()).horizontalAdvance(text.trimmed()) + 8;
            if (need > g->width())
                report(g, text, need, g->width());
        } else if (auto* h = qobject_cast<QHeaderView*>(w); h && h->model()) {
            const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
            for (int i = 0; i < h->count(); ++i) {
                // A hidden section has no width, so its heading would be reported as cut.
                if (h->isSectionHidden(i))
                    continue;
                const QString heading =
                    h->model()->headerData(i, h->orientation(), Qt::DisplayRole).toString();
                // The style's own measure takes in the style sheet's font and padding.
                const int need =
                    std::max(QFontMetrics(h->font()).horizontalAdvance(heading) + 2 * margin,
                             h->sectionSizeHint(i));
                if (need > h->sectionSize(i))
                    report(h, heading, need, h->sectionSize(i));
            }
            // A header has been judged section by section, so it skips the containment check that
            // follows.
            continue;
        } else {
            continue;
        }
        // The zeros are placeholders: this entry is about position, not about a measured width.
        if (!inside_ancestors(w, root))
            report(w, text + " (outside its parent)", 0, 0);
    }
    return cut;
}

// Both text editors are named because neither class derives from the other.
bool is_entry(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w);
}

class WindowTexts : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        // The look and language are set before the test body runs, since build_window() builds in
        // the language then current.
        set_application_look();
        set_current_language(GetParam());
    }
    // The language is global to the process, so it is put back for the tests that follow.
    void TearDown() override { set_current_language("en"); }
};

TEST_P(WindowTexts, EveryTabFitsAtTheDefaultSizeAndKeepsFocusOutOfEntries)
{
    auto w = build_window();
    w.window->show();
    QApplication::setActiveWindow(w.window);
    QCoreApplication::processEvents();
    auto* port_entry = w.window->findChild<QLineEdit*>("vq_port_entry");

    // The default size, then the least height (a 1366 x 768 screen): the alerts table gives
    // up its rows, every text still fits and the status bar stays inside the window.
    for (int height : {MainWindow::HEIGHT, MainWindow::MIN_HEIGHT}) {
        w.window->resize(MainWindow::WIDTH, height);
        ASSERT_EQ(w.window->height(), height);
        for (int tab : {1, 2, 3, 4, 0}) {
            // The focus starts where a user leaves it: in the port entry.
            w.window->_switch_tab(0);
            QCoreApplication::processEvents(); // the pop-up goes
            QApplication::setActiveWindow(w.window);
            port_entry->setFocus();
            ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == port_entry; },
                                   GENEROUS_WAIT, deliver_events));
            w.window->_switch_tab(tab);
            // The pop-up goes and the window is active again, as the window system does it.
            QCoreApplication::processEvents();
            QApplication::setActiveWindow(w.window);
            QCoreApplication::processEvents();
            const std::string where = std::string(GetParam()) + ", height " +
                                      std::to_string(height) + ", tab " + std::to_string(tab) +
                                      ": ";
            for (const auto& line : cut_texts(w.window))
                ADD_FAILURE() << where << line;
            const QWidget* status = w.window->bottom_status()->parentWidget();
            EXPECT_TRUE(w.window->rect().contains(
                QRect(status->mapTo(w.window, QPoint(0, 0)), status->size())))
                << where << "status bar outside the window";
            QWidget* focus = QApplication::focusWidget();
            if (tab != 0) {
                EXPECT_FALSE(focus && is_entry(focus) && focus->window() == w.window)
                    << where << "focus went to " << name_of(focus).toStdString();
            }
        }
    }
}

QString shown_text(const QString& tooltip)
{
    // Reads the tooltip as rich text and gives back what a user would see. A raw "<b>OK</b>" would
    // come out as "OK", so text with tags comes back whole only if the tooltip escaped it.
    QTextDocument shown;
    shown.setHtml(tooltip);
    return shown.toPlainText();
}

ParsedSignal signal_of(const std::string& id, const std::string& symbol, const std::string& close,
                       const std::string& open_comment)
{
    ParsedSignal s;
    s._signal_id = id;
    s.close_comment = close;
    s.open_action = "SELL";
    s.open_comment = open_comment;
    s.open_lot = 10.25;
    s.price = 2750.5;
    s.symbol = symbol;
    s.sl = 3000;
    s.tp = 30000;
    return s;
}

// What a cell shows, as the card draws it at its column's width.
QString visible_text(const AlertsLogCard& card, int row, int column)
{
    return card.shown_text(column, card.cell(row, column).toString());
}

TEST(AlertsTable, EveryRowAnswersWhetherItTradedAtTheDefaultSize)
{
    set_application_look();
    set_current_language("en");
    auto w = build_window();
    w.window->show();
    QCoreApplication::processEvents();
    auto& card = *w.parts.alerts;
    QTreeView* tree = card.log_tree();

    const std::string report = "Order #123456789 opened on every terminal, slippage 0.3 pips";
    struct Case
    {
        const char* name;
        const char* status; // nothing: no report
        int terminals;
        const char* word;
    } cases[] = {
        {"filled", "OK", 1, "✅ Filled"},
        {"partial", "PARTIAL", 1, "⚠️ Partial"},
        {"error", "ERROR", 1, "❌ Error"},
        {"rejected", "REJECTED", 1, "🚫 Rejected"},
        {"no_terminal", nullptr, 0, "⚠️ 0 terminals"},
        {"pending", nullptr, 1, "⏳ Pending 0 s"},
    };
    int id = 0;
    for (const auto& c : cases) {
        card.clear_log();
        const auto signal_id = std::to_string(++id);
        card.insert_alert_row(
            make_alert_row(signal_of(signal_id, "XAUUSD.MICRO.PRO", "7781", "7782"), "23:59:58"));
        card.apply_signal_written(signal_id, c.terminals);
        if (c.status)
            card.apply_alert_status(signal_id, c.status, report, "5012345");
        QCoreApplication::processEvents();
        const auto text = [&](int column) { return card.cell(0, column).toString(); };
        const QString shown = visible_text(card, 0, AlertRow::STATUS_COLUMN);
        EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.word)))
            << c.name << ": shows \"" << shown.toStdString() << "\" in "
            << card.text_room(AlertRow::STATUS_COLUMN) << " px";
        // Numbers and time whole; the action leads with its direction.
        for (int column : {0, 1, 4, 5, 6, 7})
            EXPECT_EQ(visible_text(card, 0, column), text(column))
                << c.name << ", column " << column;
        EXPECT_EQ(text(4), "10.25");
        EXPECT_EQ(text(6), "3000");
        EXPECT_EQ(text(7), "30000");
        EXPECT_EQ(text(3), "SELL #7782 ⟵ #7781");
        // Where the whole action does not fit, its direction and opened comment do.
        EXPECT_TRUE(visible_text(card, 0, 3) == "SELL #7782 ⟵ #7781" ||
                    visible_text(card, 0, 3) == "SELL #7782")
            << visible_text(card, 0, 3).toStdString();
        for (int column = 0; column < AlertRow::COLUMN_COUNT; ++column)
            EXPECT_EQ(shown_text(card.cell(0, column, Qt::ToolTipRole).toString()), text(column))
                << c.name << ", column " << column;
    }
    // Whatever age a pending row reaches, and whatever the outcome, its word shows whole.
    const QFontMetrics cell(tree->font());
    for (const auto& word : widest_outcome_words())
        EXPECT_LE(cell.horizontalAdvance(QString::fromStdString(word)),
                  card.text_room(AlertRow::STATUS_COLUMN))
            << word;
    // The columns fill the table exactly; nothing scrolls sideways.
    std::string widths;
    for (int i = 0; i < AlertRow::COLUMN_COUNT; ++i)
        widths += std::to_string(tree->columnWidth(i)) + " ";
    SCOPED_TRACE("column widths: " + widths);
    EXPECT_EQ(tree->header()->length(), tree->viewport()->width());
    EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
}

// A 1366 x 768 laptop: the empty terminals list keeps two rows and the alerts table gets
// the rest, at least five rows.
TEST_P(WindowTexts, FiveAlertRowsShowOnALaptopScreen)
{
    auto w = build_window();
    const int height = MainWindow::window_height(728, 31);
    w.window->resize(MainWindow::WIDTH, height);
    w.window->show();
    w.window->_switch_tab(0);
    QCoreApplication::processEvents();
    ASSERT_EQ(w.window->height(), height);
    auto& card = *w.parts.alerts;
    card.clear_log();
    for (int i = 0; i < 8; ++i)
        card.insert_alert_row(
            make_alert_row(signal_of(std::to_string(i + 100), "XAUUSD", "1", "2"), "12:00:00"));
    QCoreApplication::processEvents();
    auto* tree = card.log_tree();
    const int row_height = tree->visualRect(tree->model()->index(0, 0)).height();
    ASSERT_GT(row_height, 0);
    EXPECT_GE(tree->viewport()->height() / row_height, 5)
        << "table " << tree->height() << " px, terminals list "
        << w.parts.terminals->terminals_tree()->height() << " px";
    const auto* terminals = w.parts.terminals->terminals_tree();
    EXPECT_LE(terminals->height(), 2 * row_height + terminals->header()->height() + 4);
    for (const auto& line : cut_texts(w.window))
        ADD_FAILURE() << GetParam() << ": " << line;
}

// Only the window test runs once per language; the table test sets English itself. The codes also
// serve as test name suffixes.
INSTANTIATE_TEST_SUITE_P(Languages, WindowTexts, testing::Values("en", "vi", "zh"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
