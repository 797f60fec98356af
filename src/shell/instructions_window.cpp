#include "shell/instructions_window.hpp"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "base/version.hpp"
#include "ui/resources.hpp"
#include "ui/widget_kit.hpp"

namespace {

// Joins n copies of a whole string rather than of a char, because the box-drawing glyphs passed in
// take three bytes each in UTF-8 and std::string(n, c) could not hold them. A zero or negative n
// gives an empty string.
std::string repeat(std::string_view s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

std::string instructions_text(int enabled_terminals, bool is_admin)
{
    const std::string rule = repeat("━", 54);
    const std::string title =
        std::string("       VELQUOR v") + VELQUOR_VERSION_SHORT + " SETUP GUIDE";
    std::string t;
    t += "\n";
    t += "╔" + repeat("═", 59) + "╗\n";
    // Pads the title to the 59 columns of the borders above and below. The title has 28 characters
    // around the version, so a version of 3 characters gives 59 - 31 = 28 spaces. The subtraction
    // is unsigned: the title must stay within 59 bytes, which leaves 31 for the version, and in
    // ASCII, where bytes and columns agree.
    t += "║" + title + std::string(59 - title.size(), ' ') + "║\n";
    t += "╚" + repeat("═", 59) + "╝\n";
    if (!is_admin) {
        t += "\n⚠️ NOTE: Running WITHOUT Admin rights!\n";
        t += "→ Port 80 will fail, use port 8080\n\n";
    }
    t += "\n📌 TradingView Message Format:\n"
         "    Close@{CLOSE_COMMENT/Symbol*}\n"
         "    Open@{ACTION*}@{LOT*}@{OPEN_COMMENT}\n"
         "    {SYMBOL*}\n"
         "    PRICE@{PRICE}  ( Option Item)\n"
         "    {SL_PIPS}\n"
         "    {TP_PIPS}\n"
         "Explain: Items no have * are need have in message rule.\n"
         "\n"
         "Examples:\n"
         "    1. Close + Open with Price + SL/TP:\n"
         "       Close@1234\n"
         "       Open@BUY@0.1@4654\n"
         "       XAUUSD\n"
         "       PRICE@2750.50\n"
         "       1000 ( No need)\n"
         "       1500 ( No need)\n"
         "    2. Only Close:\n"
         "       Close@1234\n"
         "    3. Only Open (market):\n"
         "       Open@SELL@0.05@5678    5678: ( No need)\n"
         "       EURUSD\n"
         "       500 ( No need)\n"
         "       800 ( No need)\n"
         "    4. No SL/TP:\n"
         "       Open@BUY@0.01@9999   9999: (No need)\n"
         "       XAUUSD\n"
         "\n"
         "Regard: If you want to compare price tradingview with price\n"
         "entry of MT or send the entry price to Telegram, the PRICE@{PRICE} line is\n"
         "needed. It is not needed to close or open orders.\n";
    t += rule + "\n\n";
    t += "📌 STEP 1: OPEN METATRADER\n"
         "   • Open every MT4/MT5 terminal you want to trade with\n"
         "   • Log in to your trading account in each of them\n"
         "   • Click \"Refresh\" to scan the terminals again\n";
    t += "   ✓ Currently: " + std::to_string(enabled_terminals) + " terminal(s) enabled\n\n";
    t += "📌 STEP 2: START WEBHOOK SERVER\n"
         "   • Click \"START SERVER\"\n"
         "   • The server shows the webhook URL\n"
         "   • Copy the URL for TradingView\n"
         "   • Only start on public IP\n\n"
         "📌 STEP 3: INSTALL EA IN EACH MT\n"
         "   ⚠️ IMPORTANT: Install EA in ALL MTs!\n"
         "   • Copy Velquor_EA (.ex4 or .ex5) or click \"Setup EA\"\n"
         "   • Paste it into the Experts folder of each terminal\n"
         "   • Attach the Expert Advisor to a chart in each terminal\n\n"
         "📌 STEP 4: SETUP TRADINGVIEW forward to Telegram ( Option Item)\n"
         "   • Log in to Telegram with your phone number in international form\n"
         "     (USA example: +12025550123)\n"
         "   • Click \"Send\" to receive the code\n"
         "   • Enter the \"2FA\" password if your account has one\n"
         "   • Click \"Verify\"\n"
         "   • Load your groups and set up the message\n\n"
         "📌 STEP 5: SETUP TRADINGVIEW ALERT ( Option Item)\n"
         "   • Create the alert in TradingView\n"
         "   • Tick \"Webhook URL\"\n"
         "   • Paste the URL from STEP 2\n"
         "   • Message format (v3.1):\n"
         "      Close@1234\n"
         "      Open@BUY@0.1@5678\n"
         "      XAUUSD\n"
         "      PRICE@2750.50  (optional, 0=market)\n"
         "      3000\n"
         "      3000\n\n"
         "✅ DONE!\n"
         "   When an alert triggers, every Expert Advisor in the enabled terminals\n"
         "   closes the orders whose comment matches the Close ID and opens a new\n"
         "   order whose comment is the Open ID.\n";
    t += rule + "\n";
    return t;
}

QWidget* open_instructions_window(QWidget* parent, int enabled_terminals, bool is_admin)
{
    auto* win = new QWidget(parent, Qt::Window);
    win->setObjectName("vq_instructions_window");
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->setWindowTitle(QString("Velquor v") + VELQUOR_VERSION_SHORT + " - Setup Instructions");
    win->resize(700, 700);
    set_window_icon(win);

    auto* layout = new QVBoxLayout(win);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    auto* text = new QPlainTextEdit(win);
    text->setObjectName("vq_instructions_text");
    auto font = named_font("Courier New", 10);
    // The banner's box-drawing characters: where Courier New is missing, the first stand-in
    // must carry them, or they come from a wider font and the box's right edge breaks.
    auto families = font.families();
    families.removeAll("DejaVu Sans Mono");
    families.insert(1, "DejaVu Sans Mono");
    font.setFamilies(families);
    text->setFont(font);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setPlainText(QString::fromStdString(instructions_text(enabled_terminals, is_admin)));
    text->setReadOnly(true);
    layout->addWidget(text, 1);

    auto* close = new QPushButton("Close", win);
    close->setFont(named_font("Arial", 10, true));
    close->setCursor(Qt::PointingHandCursor);
    set_button_colors(close, "#00C853", "#FFFFFF");
    set_button_shape(close, 12, 4, "#00C853", "#FFFFFF");
    QObject::connect(close, &QPushButton::clicked, win, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    centre_over(win, parent);
    win->show();
    return win;
}
