#include <sstream>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeView>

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
    QString text(int i, int column) const { return card.cell(i, column).toString(); }
    QString status(int i) const { return text(i, AlertRow::STATUS_COLUMN); }
    QString tag(int i) const { return card.cell(i, 0, AlertsModel::TAG_ROLE).toString(); }
    QColor colour(int i) const
    {
        return card.cell(i, 0, Qt::ForegroundRole).value<QBrush>().color();
    }
    void select(int i)
    {
        card.log_tree()->selectionModel()->select(card.log_tree()->model()->index(i, 0),
                                                  QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    }

    TempDir dir;
    std::ostringstream out;
    ConsoleLog console{out};
    TerminalRegistry registry;
    FeedbackMonitor feedback{folders(), registry, console, {}};
    AlertLog log{feedback};
    std::chrono::steady_clock::time_point now{};
    // 2024-06-10 12:00 UTC.
    std::chrono::system_clock::time_point wall{std::chrono::milliseconds(1'718'020'800'000)};
    AlertsLogCard card{
        log, feedback, console, nullptr, [this] { return now; }, [this] { return wall; }};
};

TEST_F(AlertsLog, RowsGoOnTopWithTheirTagColourAndTheCounterFollows)
{
    EXPECT_EQ(card.alert_count_label()->text(), "Alerts: 0");
    card.alert_logged(row("1", "Close", "close"));
    card.alert_logged(row("2", "C+O", "both"));
    EXPECT_EQ(card.shown_rows(), 0); // queued to the UI thread
    QCoreApplication::processEvents();
    ASSERT_EQ(card.shown_rows(), 2);
    EXPECT_EQ(text(0, 1), "C+O");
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
    EXPECT_EQ(card.row_of("1"), std::nullopt);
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
    EXPECT_EQ(card.row_of("1"), 0);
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
    EXPECT_EQ(card.shown_rows(), 0);
    EXPECT_EQ(card.row_of("1"), std::nullopt);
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
    EXPECT_EQ(card.shown_rows(), 1);
}

TEST_F(AlertsLog, DetailWindowShowsPendingTextOrTheReport)
{
    EXPECT_EQ(card._on_alert_double_click(), nullptr);
    card.insert_alert_row(row("1", "Close", "close"));
    select(0);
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

    QTextDocument tip;
    tip.setHtml(card.cell(0, 2, Qt::ToolTipRole).toString());
    EXPECT_EQ(tip.toPlainText(), "<b>XAU</b>");
    tip.setHtml(card.cell(0, 8, Qt::ToolTipRole).toString());
    EXPECT_EQ(tip.toPlainText(), status(0));
    EXPECT_TRUE(status(0).contains("<i>done</i>"));

    select(0);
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

constexpr std::int64_t NOW_MS = 1'718'020'800'000; // the fixture's wall clock
constexpr std::int64_t DAY_MS = 24LL * 60 * 60 * 1000;

// A row as the history gives it back: numbered, received `ago_ms` before now.
AlertEntry stored(int n, std::int64_t ago_ms, const std::string& symbol = "EURUSD")
{
    ParsedSignal s;
    s._signal_id = std::to_string(1'000 + n);
    s.open_action = "BUY";
    s.open_comment = std::to_string(n);
    s.symbol = symbol;
    s.open_lot = 0.01 * n;
    auto e = pending_entry(
        make_alert_row(s, {AlertSource::Telegram, "-100777", "raw " + symbol}, NOW_MS - ago_ms),
        {});
    e.history_id = n;
    return e;
}

// Pages of `total` stored rows, one hour apart, newest first; counts the pages read.
struct StoredPages
{
    int total;
    int given = 0;
    int pages = 0;
    std::vector<AlertEntry> operator()(std::size_t n)
    {
        ++pages;
        std::vector<AlertEntry> page;
        for (; given < total && page.size() < n; ++given)
            page.push_back(stored(total - given, (given + 1) * 3'600'000LL));
        return page;
    }
};

TEST_F(AlertsLog, OlderAlertsArePagedInBelowThisRunsWithTheirOutcomes)
{
    auto pages = std::make_shared<StoredPages>(StoredPages{450});
    auto answered = stored(999, DAY_MS + 60'000, "XAUUSD");
    answered.outcome = AlertOutcome::Filled;
    answered.status_text = "✅ Filled · done [7]";
    answered.tag = "fb_ok";
    answered.report =
        FeedbackRecord{"1999", "OK", "done", "[Result] OK", "t", "7", "B", "2024-06-09 11:59:00"};
    bool first = true;
    card.insert_alert_row(row("now", "Open", "open"));
    card.set_older_rows([&, pages](std::size_t n) {
        auto page = (*pages)(n);
        if (first) {
            first = false;
            page.insert(page.begin(), answered);
            page.pop_back();
        }
        return page;
    });
    // The first page at once, under this run's row; the counter counts this run only.
    ASSERT_EQ(card.shown_rows(), 201);
    EXPECT_EQ(card.alert_count_label()->text(), "Alerts: 1");
    EXPECT_EQ(text(1, AlertRow::TIME_COLUMN),
              QString::fromStdString(time_cell_text(answered.row, NOW_MS)));
    EXPECT_EQ(text(1, AlertRow::TIME_COLUMN).size(), 5) << "another day shows its date";
    EXPECT_TRUE(text(1, AlertRow::TIME_COLUMN).contains('-')) << text(1, 0).toStdString();
    QTextDocument full;
    full.setHtml(card.cell(1, AlertRow::TIME_COLUMN, Qt::ToolTipRole).toString());
    EXPECT_EQ(full.toPlainText(), QString::fromStdString(full_time_text(answered.row)));
    EXPECT_EQ(status(1), "✅ Filled · done [7]");
    EXPECT_EQ(colour(1), QColor("#10B981"));
    // Today's rows show the time alone; a pending one counts its age from its arrival.
    EXPECT_EQ(text(2, AlertRow::TIME_COLUMN).size(), 8) << text(2, 0).toStdString();
    EXPECT_EQ(status(2), "⏳ Pending 1 h");

    // A report for an older alert shown in the table lands on its row.
    card.apply_alert_status("1450", "ERROR", "late", "");
    EXPECT_EQ(status(2), "❌ Error · late");

    // Scrolling down pages in the rest; a short page ends it.
    auto* model = card.model();
    ASSERT_TRUE(model->canFetchMore({}));
    model->fetchMore({});
    model->fetchMore({});
    EXPECT_EQ(card.shown_rows(), 451);
    EXPECT_FALSE(model->canFetchMore({}));
    EXPECT_EQ(pages->pages, 3);
    EXPECT_EQ(text(450, AlertRow::SYMBOL_COLUMN), "EURUSD");

    // The detail window shows the report the history kept.
    select(1);
    auto* detail = static_cast<AlertDetailWindow*>(card._on_alert_double_click());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->detail_box()->toPlainText(), "[Result] OK");
    EXPECT_NE(detail->findChild<QGroupBox*>("ea_account"), nullptr);
    detail->close();

    // The history deleted: its rows go, this run's stays.
    card.drop_history_rows();
    EXPECT_EQ(card.shown_rows(), 1);
    EXPECT_EQ(card.row_of("now"), 0);
    EXPECT_EQ(card.row_of("1999"), std::nullopt);
}

TEST_F(AlertsLog, ClearEmptiesTheTableAndReadsNoMoreOfTheHistory)
{
    StoredPages pages{1'000};
    card.set_older_rows([&pages](std::size_t n) { return pages(n); });
    ASSERT_EQ(card.shown_rows(), 200);
    card.clear_log();
    EXPECT_EQ(card.shown_rows(), 0);
    EXPECT_FALSE(card.model()->canFetchMore({}));
    EXPECT_EQ(pages.pages, 1);
}

// However long the history, the table takes only so much of it: the export has the rest.
TEST_F(AlertsLog, PagingStopsAtItsBound)
{
    StoredPages pages{static_cast<int>(AlertsModel::MAX_OLDER_ROWS) + 500};
    card.set_older_rows([&pages](std::size_t n) { return pages(n); });
    while (card.model()->canFetchMore({}))
        card.model()->fetchMore({});
    EXPECT_EQ(card.shown_rows(), static_cast<int>(AlertsModel::MAX_OLDER_ROWS));
}

TEST_F(AlertsLog, TheFilterFindsEachWordInAnyOfTheRowsTexts)
{
    StoredPages pages{3}; // stored: Telegram "-100777", "raw EURUSD"
    ParsedSignal gold;
    gold._signal_id = "g";
    gold.close_comment = "7781";
    gold.open_action = "SELL";
    gold.open_comment = "7782";
    gold.symbol = "XAUUSD";
    card.insert_alert_row(make_alert_row(
        gold, {AlertSource::Webhook, "203.0.113.7", "Close@7781\nOpen@SELL"}, NOW_MS));
    card.set_older_rows([&pages](std::size_t n) { return pages(n); });
    card.apply_alert_status("g", "REJECTED", "market closed", "5012345");
    ASSERT_EQ(card.shown_rows(), 4);
    const struct
    {
        std::string typed;
        int rows;
    } cases[] = {
        {"", 4},
        {"xauusd", 1},          // symbol, any case
        {"sell 7781", 1},       // action, both words
        {"rejected", 1},        // status
        {"pending", 3},         // status of the waiting ones
        {"telegram", 3},        // source
        {"203.0.113", 1},       // sender
        {"open@sell", 1},       // the alert's own text
        {"xauusd telegram", 0}, // every word must be found
        {"  eurusd   buy ", 3},
        // The time of a row whose cell shows only its date.
        {full_time_text(stored(2, 2 * 3'600'000LL).row).substr(11), 1},
    };
    for (const auto& c : cases) {
        card.filter_line()->setText(QString::fromStdString(c.typed));
        EXPECT_EQ(card.shown_rows(), c.rows) << "\"" << c.typed << "\"";
    }
    // A row whose status changes is filtered again.
    card.filter_line()->setText("filled");
    EXPECT_EQ(card.shown_rows(), 0);
    card.apply_alert_status("1002", "OK", "done", "");
    EXPECT_EQ(card.shown_rows(), 1);
}

TEST_F(AlertsLog, HeadingsSortByTheirValuesAndTimeStartsNewestFirst)
{
    StoredPages pages{3};
    card.set_older_rows([&pages](std::size_t n) { return pages(n); });
    auto a = row("a", "Open", "open");
    a.lot = "10.25";
    a.symbol = "gbpusd";
    card.insert_alert_row(a);
    auto b = row("b", "Open", "open");
    b.lot = "2";
    b.symbol = "AUDUSD";
    card.insert_alert_row(b);
    const auto column = [&](int c) {
        QStringList shown;
        for (int i = 0; i < card.shown_rows(); ++i)
            shown << text(i, c);
        return shown.join(' ');
    };
    // As they came: this run's newest first, then the history's.
    EXPECT_EQ(column(AlertRow::SYMBOL_COLUMN), "AUDUSD gbpusd EURUSD EURUSD EURUSD");
    auto* header = card.log_tree()->header();
    EXPECT_EQ(header->sortIndicatorSection(), -1);

    card.log_tree()->sortByColumn(4, Qt::AscendingOrder); // numbers, "-" below them
    EXPECT_EQ(column(4), "0.01 0.02 0.03 2 10.25");
    card.log_tree()->sortByColumn(AlertRow::SYMBOL_COLUMN, Qt::AscendingOrder);
    EXPECT_EQ(column(AlertRow::SYMBOL_COLUMN), "AUDUSD EURUSD EURUSD EURUSD gbpusd");
    card.log_tree()->sortByColumn(AlertRow::TIME_COLUMN, Qt::AscendingOrder);
    EXPECT_EQ(column(4), "0.01 0.02 0.03 10.25 2");
    // A heading first clicked sorts Time newest first.
    EXPECT_EQ(card.model()->headerData(0, Qt::Horizontal, Qt::InitialSortOrderRole).toInt(),
              Qt::DescendingOrder);
    card.log_tree()->sortByColumn(AlertRow::TIME_COLUMN, Qt::DescendingOrder);
    card.insert_alert_row(row("c", "Close", "close"));
    EXPECT_EQ(card.cell(0, 1).toString(), "Close") << "a new alert still comes on top";
}

// With the history's rows thousands may be pending: a tick tells the views only of the
// cells whose text moved on.
TEST_F(AlertsLog, APendingAgeTellsTheViewOnlyWhenItsTextChanges)
{
    StoredPages pages{2}; // an hour and two hours old
    card.set_older_rows([&pages](std::size_t n) { return pages(n); });
    card.insert_alert_row(row("new", "Open", "open"));
    QSignalSpy changed(card.model(), &QAbstractItemModel::dataChanged);
    const auto rows_told = [&] {
        std::vector<std::pair<int, int>> told;
        for (const auto& args : changed)
            told.emplace_back(args[0].toModelIndex().row(), args[1].toModelIndex().row());
        changed.clear();
        return told;
    };
    now += std::chrono::seconds(1);
    card.refresh_pending_ages();
    EXPECT_EQ(rows_told(), (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(status(0), "⏳ Pending 1 s");
    now += std::chrono::minutes(1);
    card.refresh_pending_ages();
    EXPECT_EQ(rows_told(), (std::vector<std::pair<int, int>>{{0, 0}}));
    now += std::chrono::hours(1);
    card.refresh_pending_ages();
    EXPECT_EQ(rows_told(), (std::vector<std::pair<int, int>>{{0, 2}}));
    EXPECT_EQ(status(1), "⏳ Pending 2 h");
    now += std::chrono::seconds(1);
    card.refresh_pending_ages();
    EXPECT_TRUE(rows_told().empty());
}

// Qt's own checks of a model's promises, through every change the card makes.
TEST_F(AlertsLog, TheModelAndItsFilterKeepQtsRules)
{
    QAbstractItemModelTester model_check(card.model(),
                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester filter_check(card.filter(),
                                          QAbstractItemModelTester::FailureReportingMode::Fatal);
    StoredPages pages{450};
    card.set_older_rows([&pages](std::size_t n) { return pages(n); });
    card.insert_alert_row(row("1", "Open", "open"));
    card.insert_alert_row(row("2", "Close", "close"));
    card.apply_signal_written("2", 0);
    card.apply_alert_status("1", "OK", "filled", "7");
    card.apply_alert_status("1300", "PARTIAL", "half", "7");
    card.filter_line()->setText("eurusd");
    card.log_tree()->sortByColumn(AlertRow::STATUS_COLUMN, Qt::AscendingOrder);
    card.model()->fetchMore({});
    now += std::chrono::seconds(5);
    card.refresh_pending_ages();
    card.filter_line()->clear();
    card.drop_history_rows();
    card.insert_alert_row(row("3", "Open", "open"));
    card.clear_log();
    card.insert_alert_row(row("4", "Open", "open"));
    EXPECT_EQ(card.shown_rows(), 1);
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
