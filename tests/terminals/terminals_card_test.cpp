#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QLabel>
#include <QTextDocument>
#include <QTreeWidget>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "support/recording_boxes.hpp"
#include "support/temp_dir.hpp"
#include "terminals/terminal_control.hpp"
#include "terminals/terminal_registry.hpp"
#include "terminals/terminal_scanner.hpp"
#include "terminals/terminals_card.hpp"

namespace fs = std::filesystem;

namespace {

class TerminalsCardTest : public ::testing::Test
{
protected:
    TerminalList two()
    {
        TerminalInfo a;
        a.exe_path = (dir.path() / "MT5" / "terminal64.exe").string();
        a.platform = "MT5";
        a.broker = "Unknown (Install MT5 package)";
        a.login = "12345";
        a.balance = 10234.56;
        TerminalInfo b;
        b.exe_path = R"(C:\Program Files\MT4\terminal.exe)";
        b.platform = "MT4";
        b.wine_prefix = "/home/trader/.wine";
        return {a, b};
    }
    QString cell(int row, int col) const
    {
        return card.terminals_tree()->topLevelItem(row)->text(col);
    }

    TempDir dir;
    std::ostringstream out;
    ConsoleLog console{out};
    AppLogger logger;
    TerminalRegistry registry;
    TerminalControl control{registry, console, logger};
    TerminalScanner scanner{registry, console, logger, ScanSources{}, {}, {}};
    RecordingBoxes boxes;
    TerminalsCard card{
        registry, control, scanner, [p = dir.path()] { return std::optional<fs::path>(p); },
        console,  logger,  boxes};
};

TEST_F(TerminalsCardTest, RowsShowCellsAndTheCount)
{
    EXPECT_EQ(card.terminal_count_label()->text(), "0 found (0 on)");
    card._update_terminals_ui(two());
    ASSERT_EQ(card.terminals_tree()->topLevelItemCount(), 2);
    EXPECT_EQ(cell(0, 0), "✓");
    EXPECT_EQ(cell(0, 2), "Unknown (Install M..");
    EXPECT_EQ(cell(0, 4), "10,235 USD");
    EXPECT_EQ(card.terminals_tree()->topLevelItem(0)->foreground(0).color(), QColor("#008000"));
    EXPECT_EQ(card.terminal_count_label()->text(), "2 found (2 on)");
    // Every cell of a row tells where the terminal runs from.
    // Shown as written: a path may hold anything.
    const auto tip = [&](int row, int column) {
        QTextDocument shown;
        shown.setHtml(card.terminals_tree()->topLevelItem(row)->toolTip(column));
        return shown.toPlainText();
    };
    EXPECT_EQ(tip(0, 4), QString::fromStdString(two()[0].exe_path));
    EXPECT_EQ(tip(1, 1), "C:\\Program Files\\MT4\\terminal.exe\nWine prefix: /home/trader/.wine");
}

TEST_F(TerminalsCardTest, ToggleFlipsTheSelectedTerminalOnly)
{
    card._update_terminals_ui(two());
    card.toggle_terminal_enable(); // nothing selected
    EXPECT_EQ(registry.enabled_count(), 2u);
    card.terminals_tree()->topLevelItem(1)->setSelected(true);
    card.toggle_terminal_enable();
    EXPECT_FALSE((*registry.snapshot())[1].enabled);
    EXPECT_EQ(cell(1, 0), "✗");
    EXPECT_EQ(card.terminals_tree()->topLevelItem(1)->foreground(0).color(), QColor("#808080"));
    EXPECT_EQ(card.terminal_count_label()->text(), "2 found (1 on)");
    card.terminals_tree()->topLevelItem(1)->setSelected(true);
    card.toggle_terminal_enable();
    EXPECT_EQ(card.terminal_count_label()->text(), "2 found (2 on)");
}

TEST_F(TerminalsCardTest, NoneAndAllOnAnEmptyListStillReport)
{
    card.disable_all_terminals();
    card.enable_all_terminals();
    EXPECT_EQ(card.terminal_count_label()->text(), "0 found (0 on)");
    // Each button reports the (empty) list, then its own line; the clock is cut off.
    std::vector<std::string> lines;
    std::istringstream text(out.str());
    for (std::string line; std::getline(text, line);)
        lines.push_back(line.substr(line.find("] ") + 2));
    EXPECT_EQ(lines, (std::vector<std::string>{"[WARNING] ⚠️ No running MT found!",
                                               "[INFO] ❌ All terminals disabled",
                                               "[WARNING] ⚠️ No running MT found!",
                                               "[SUCCESS] ✅ All terminals enabled"}));
}

TEST_F(TerminalsCardTest, SetupEaShowsOneDialog)
{
    card.set_ea_source_dir(dir.path() / "app");
    card.setup_ea_files();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, "error");
    EXPECT_TRUE(boxes.shown[0].text.startsWith("EA files not found!"));

    fs::create_directories(dir.path() / "app");
    write_file(dir.path() / "app" / "Velquor_EA.ex5", "x");
    card._update_terminals_ui(two());
    card.setup_ea_files();
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].kind, "information");
    EXPECT_TRUE(boxes.shown[1].text.contains("✅ Success: 1 terminal(s)"));
    EXPECT_TRUE(boxes.shown[1].text.contains("⚠️ MT4 (Unknown): source EA file not found"));
}

} // namespace
