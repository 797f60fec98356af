#include <sstream>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeWidget>

#include "base/console_log.hpp"
#include "signal/alert_detail_window.hpp"
#include "signal/alert_log.hpp"
#include "signal/alerts_log_card.hpp"
#include "signal/feedback_monitor.hpp"
#include "support/temp_dir.hpp"
#include "terminals/terminal_registry.hpp"

namespace fs = std::filesystem;

namespace {

AlertRow row(const std::string& id, const std::string& type, const std::string& tag)
{
    AlertRow r;
    r.signal_id = id;
    r.time = "14:05:09";
    r.type = type;
    r.action = "#7781";
    r.lot = r.price = r.sl = r.tp = "-";
    r.tag = tag;
    return r;
}

class AlertsLog : public ::testing::Test
{
protected:
    SignalFolders folders()
    {
        return SignalFolders{dir.path(), [p = dir.path()] { return std::optional<fs::path>(p); }};
    }
    QString status(int i) const { return card.log_tree()->topLevelItem(i)->text(8); }
    QString tag(int i) const
    {
        return card.log_tree()->topLevelItem(i)->data(0, Qt::UserRole).toString();
    }
    QColor colour(int i) const { return card.log_tree()->topLevelItem(i)->foreground(0).color(); }

    TempDir dir;
    std::ostringstream out;
    ConsoleLog console{out};
    TerminalRegistry registry;
    FeedbackMonitor feedback{folders(), registry, console, {}};
    AlertLog log{feedback};
    std::chrono::steady_clock::time_point now{};
    AlertsLogCard card{log, feedback, console, nullptr, [this] { return now; }};
};

TEST_F(AlertsLog, RowsGoOnTopWithTheirTagColourAndTheCounterFollows)
{
    EXPECT_EQ(card.alert_count_label()->text(), "Alerts: 0");
    card.alert_logged(row("1", "Close", "close"));
    card.alert_logged(row("2", "C+O", "both"));
    EXPECT_EQ(card.log_tree()->topLevelItemCount(), 0); // queued to the UI thread
    QCoreApplication::processEvents();
    ASSERT_EQ(card.log_tree()->topLevelItemCount(), 2);
    EXPECT_EQ(card.log_tree()->topLevelItem(0)->text(1), "C+O");
    EXPECT_EQ(colour(0), QColor("#7C3AED"));
    EXPECT_EQ(colour(1), QColor("#EA580C"));
    EXPECT_EQ(status(1), "⏳ Pending 0 s");
    EXPECT_EQ(card.alert_count_label()->text(), "Alerts: 2");
}

TEST_F(AlertsLog, FeedbackUpdatesTheRowOfItsOwnSignal)
{
    card.insert_alert_row(row("1", "Open", "open"));
    card.insert_alert_row(row("2", "Open", "open"));
    card.insert_alert_row(row("3", "Open", "open"));
    card._update_alert_status("1", "ok", "BUY XAUUSD opened", "5012345");
    QCoreApplication::processEvents();
    EXPECT_EQ(status(2), "✅ Filled · BUY XAUUSD opened [5012345]");
    EXPECT_EQ(tag(2), "fb_ok");
    EXPECT_EQ(colour(2), QColor("#10B981"));
    card.apply_alert_status("3", "REJECTED", "market closed", "");
    EXPECT_EQ(status(0), "🚫 Rejected · market closed");
    EXPECT_EQ(colour(0), QColor("#7C3AED"));
    card.apply_alert_status("2", "DONE", "odd", "");
    EXPECT_EQ(status(1), "❓ Unknown · odd");
    EXPECT_EQ(tag(1), "fb_error");
}

// A report whose signal no row shows (a file left by a killed earlier run, a report of an
// alert cleared away, a signal another program wrote) is not the outcome of a fresh alert.
TEST_F(AlertsLog, AReportForNoRowLeavesAFreshPendingAlertPending)
{
    std::vector<std::string> told;
    card.set_on_report(
        [&](AlertOutcome, const std::string& short_message, const std::string&,
            const std::string& alert) { told.push_back(short_message + "|" + alert); });
    auto fresh = row("2", "Open", "open");
    fresh.shown_action = "BUY #1";
    card.insert_alert_row(fresh);
    card._update_alert_status("1", "ERROR", "left over", "5012345");
    QCoreApplication::processEvents();
    EXPECT_EQ(status(0), "⏳ Pending 0 s");
    EXPECT_EQ(tag(0), "open");
    EXPECT_EQ(card.row_of("1"), nullptr);
    // Still told, without an alert: the events list takes it, not a balloon.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "left over|");
    // Its own report still finds it.
    card.apply_alert_status("2", "OK", "filled", "");
    EXPECT_EQ(status(0), "✅ Filled · filled");
    EXPECT_EQ(told.back(), "filled|BUY #1");
}

TEST_F(AlertsLog, ALaterSignalWithTheSameIdentifierTakesTheEntryOver)
{
    card.insert_alert_row(row("1", "Open", "open"));
    card.insert_alert_row(row("1", "Open", "open"));
    EXPECT_EQ(card.row_of("1"), card.log_tree()->topLevelItem(0));
    card.apply_alert_status("1", "OK", "filled", "");
    EXPECT_EQ(status(0), "✅ Filled · filled");
    EXPECT_EQ(status(1), "⏳ Pending 0 s");
}

TEST_F(AlertsLog, PendingRowsShowTheirAgeUntilTheirFateIsKnown)
{
    card.insert_alert_row(row("1", "Open", "open"));
    card.insert_alert_row(row("2", "Open", "open"));
    card.insert_alert_row(row("3", "Open", "open"));
    now += std::chrono::seconds(12);
    card.signal_written("2", 0); // written to no terminal: no report can come
    card.signal_written("3", 1);
    QCoreApplication::processEvents();
    card.refresh_pending_ages();
    EXPECT_EQ(status(0), "⏳ Pending 12 s");
    EXPECT_EQ(status(1), "⚠️ 0 terminals");
    EXPECT_EQ(tag(1), "fb_partial");
    EXPECT_EQ(status(2), "⏳ Pending 12 s");

    // A report for the 0-terminal row still shows (a terminal scanned in meanwhile).
    card.apply_alert_status("1", "OK", "filled", "");
    card.apply_alert_status("2", "ERROR", "no money", "");
    now += std::chrono::seconds(120);
    card.refresh_pending_ages();
    EXPECT_EQ(status(0), "⏳ Pending 2 min");
    EXPECT_EQ(status(1), "❌ Error · no money");
    EXPECT_EQ(status(2), "✅ Filled · filled");
}

TEST_F(AlertsLog, ClearEmptiesRowsMapAndCounts)
{
    card.insert_alert_row(row("1", "Open", "open"));
    log.count_alert();
    card.clear_log();
    EXPECT_EQ(card.log_tree()->topLevelItemCount(), 0);
    EXPECT_EQ(card.row_of("1"), nullptr);
    EXPECT_EQ(log.count(), 0);
    EXPECT_EQ(card.alert_count_label()->text(), "Alerts: 0");
    EXPECT_NE(out.str().find("[INFO] Log cleared"), std::string::npos);
}

TEST_F(AlertsLog, CollapseKeepsRowsAndFlipsTheArrow)
{
    card.show();
    card.toggle_log();
    EXPECT_FALSE(card.log_expanded());
    EXPECT_EQ(card.log_toggle_button()->text(), "▼");
    EXPECT_TRUE(card.log_toggle_button()->styleSheet().contains("#FF7043"));
    EXPECT_FALSE(card.log_table_frame()->isVisible());
    card.insert_alert_row(row("1", "Open", "open"));
    QTest::mouseClick(card.log_toggle_button(), Qt::LeftButton);
    EXPECT_TRUE(card.log_expanded());
    EXPECT_EQ(card.log_toggle_button()->text(), "▲");
    EXPECT_TRUE(card.log_table_frame()->isVisible());
    EXPECT_EQ(card.log_tree()->topLevelItemCount(), 1);
}

TEST_F(AlertsLog, DetailWindowShowsPendingTextOrTheReport)
{
    EXPECT_EQ(card._on_alert_double_click(), nullptr);
    card.insert_alert_row(row("1", "Close", "close"));
    card.log_tree()->topLevelItem(0)->setSelected(true);
    auto* pending = card._on_alert_double_click();
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->findChild<QLabel*>("detail_status")->text(),
              "  ⏳ Waiting for EA feedback...");
    EXPECT_EQ(pending->findChild<QGroupBox*>("ea_account"), nullptr);
    auto* box = pending->findChild<QTextEdit*>("detail_box");
    EXPECT_TRUE(
        box->toPlainText().startsWith("⏳ No EA feedback received yet.\n\nPossible reasons:"));
    EXPECT_TRUE(box->isReadOnly());
    pending->close();

    // A report on disk, taken by the monitor, then shown against the row.
    const auto common = dir.path() / "MetaQuotes" / "Terminal" / "Common" / "Files";
    fs::create_directories(common);
    write_file(common / "mt_feedback.txt",
               "1\tOK\tclosed\t[Signal] close[NL][Result] OK\tt\t42\tB\n");
    feedback._check_feedback_files();
    card.apply_alert_status("1", "OK", "closed", "42");
    auto* done = static_cast<AlertDetailWindow*>(card._on_alert_double_click());
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->findChild<QLabel*>("detail_status")->text(), "  ✅ Filled · closed [42]");
    EXPECT_NE(done->findChild<QGroupBox*>("ea_account"), nullptr);
    EXPECT_EQ(done->detail_box()->toPlainText(), "[Signal] close\n[Result] OK");

    done->copy_detail();
    EXPECT_EQ(QApplication::clipboard()->text(), "[Signal] close\n[Result] OK");
    EXPECT_EQ(done->copy_button()->text(), "✅ Copied!");
    QTRY_COMPARE_WITH_TIMEOUT(done->copy_button()->text(), QString("📋 Copy"), 10000);
    done->close();
}

// Alert senders and the Expert Advisor write these texts: markup in them is text, shown
// and copied as written.
TEST_F(AlertsLog, OutsideTextsShowAsWrittenInCellsTooltipsAndDetail)
{
    auto r = row("1", "Open", "open");
    r.symbol = "<b>XAU</b>";
    card.insert_alert_row(r);
    const auto common = dir.path() / "MetaQuotes" / "Terminal" / "Common" / "Files";
    fs::create_directories(common);
    write_file(
        common / "mt_feedback.txt",
        "1\tOK\t<i>done</i>\t<b>OK</b> filled[NL]<font color=red>x</font>\tt\t<u>42</u>\tB\n");
    feedback._check_feedback_files();
    card.apply_alert_status("1", "OK", "<i>done</i>", "<u>42</u>");

    auto* item = card.log_tree()->topLevelItem(0);
    QTextDocument tip;
    tip.setHtml(item->toolTip(2));
    EXPECT_EQ(tip.toPlainText(), "<b>XAU</b>");
    tip.setHtml(item->toolTip(8));
    EXPECT_EQ(tip.toPlainText(), item->text(8));
    EXPECT_TRUE(item->text(8).contains("<i>done</i>"));

    item->setSelected(true);
    auto* detail = static_cast<AlertDetailWindow*>(card._on_alert_double_click());
    ASSERT_NE(detail, nullptr);
    for (auto* label : detail->findChildren<QLabel*>()) {
        if (label->text().contains('<')) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    EXPECT_EQ(detail->detail_box()->toPlainText(), "<b>OK</b> filled\n<font color=red>x</font>");
    detail->copy_detail();
    EXPECT_EQ(QApplication::clipboard()->text(), "<b>OK</b> filled\n<font color=red>x</font>");
    detail->close();
}

TEST(DetailLineColour, FirstMatchingRuleWins)
{
    EXPECT_EQ(detail_line_colour("[Result] OK"), "#4ec9b0");
    EXPECT_EQ(detail_line_colour("OK but FAILED"), "#f44747");
    EXPECT_EQ(detail_line_colour("ERROR 134"), "#f44747");
    EXPECT_EQ(detail_line_colour("REJECTED by broker"), "#dcdcaa");
    EXPECT_EQ(detail_line_colour("[Signal] BUY"), "#569cd6");
    EXPECT_EQ(detail_line_colour("ok lower case"), "");
}

} // namespace
