#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLayout>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>

#include "support/temp_dir.hpp"
#include "ui/widget_kit.hpp"

namespace {

void hover(QWidget* w, bool enter)
{
    QEvent e(enter ? QEvent::Enter : QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}

struct StyleCase
{
    const char* style;
    const char* background;
    const char* foreground;
    bool bold;
    const char* hover;
    const char* pressed;
};

TEST(ModernButton, StylesMatchTable)
{
    const StyleCase cases[] = {
        {"primary", "#E8720C", "#FFFFFF", true, "#eb8730", "#d0660a"},
        {"secondary", "#F1F5F9", "#475569", false, "#f3f6f9", "#d8dce0"},
        {"danger", "#EF4444", "#FFFFFF", true, "#f16060", "#d73d3d"},
        {"success", "#10B981", "#FFFFFF", true, "#33c393", "#0ea674"},
        {"blue", "#3B82F6", "#FFFFFF", false, "#5894f7", "#3575dd"},
        {"ghost", "#FFFFFF", "#64748B", false, "#ffffff", "#e5e5e5"},
        {"orange", "#F59E0B", "#FFFFFF", false, "#f6ac2f", "#dc8e09"},
        {"unknown", "#E8720C", "#FFFFFF", true, "#eb8730", "#d0660a"},
    };
    QWidget parent;
    for (const auto& c : cases) {
        auto* b = create_modern_button(&parent, "Go", {}, c.style);
        EXPECT_EQ(button_background(b), c.background) << c.style;
        EXPECT_EQ(button_foreground(b), c.foreground) << c.style;
        EXPECT_EQ(b->font().bold(), c.bold) << c.style;
        EXPECT_EQ(b->font().pointSizeF(), 9.0) << c.style;
        EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor) << c.style;
        EXPECT_TRUE(b->styleSheet().contains(QString(":pressed { background: ") + c.pressed))
            << c.style;
        hover(b, true);
        EXPECT_EQ(button_background(b), c.hover) << c.style;
        hover(b, false);
        EXPECT_EQ(button_background(b), c.background) << c.style;
    }
}

TEST(ModernButton, CaptionJoinsIconAndText)
{
    QWidget parent;
    int clicks = 0;
    auto* icon_only = create_modern_button(&parent, "", {}, "blue", "📖");
    auto* both = create_modern_button(
        &parent, "START SERVER", [&] { ++clicks; }, "primary", "▶");
    auto* plain = create_modern_button(&parent, "Apply");
    EXPECT_EQ(icon_only->text(), "📖");
    EXPECT_EQ(both->text(), "▶ START SERVER");
    EXPECT_EQ(plain->text(), "Apply");
    both->click();
    EXPECT_EQ(clicks, 1);
}

TEST(HoverEffect, LeaveRestoresCreationColourOverStatusColour)
{
    QWidget parent;
    auto* b = create_modern_button(&parent, "Check", {}, "secondary");
    set_button_colors(b, "#10B981", "#FFFFFF"); // a status colour set after a check
    hover(b, true);
    hover(b, false);
    EXPECT_EQ(button_background(b), "#F1F5F9");

    b->setEnabled(false); // disabled buttons are recoloured too
    set_button_colors(b, "#EF4444");
    hover(b, false);
    EXPECT_EQ(button_background(b), "#F1F5F9");
}

TEST(HoverEffect, RebindingReplacesHandlersAndDefaultsHover)
{
    QWidget parent;
    auto* b = create_modern_button(&parent, "X");
    add_hover_effect(b, "#000000");
    hover(b, true);
    EXPECT_EQ(button_background(b), "#262626"); // black lightened by 0.15
    hover(b, false);
    EXPECT_EQ(button_background(b), "#000000"); // the creation pair no longer answers
}

TEST(Card, TitledAndPlainCardsSitInTheirShadow)
{
    QWidget parent;
    auto [shadow, card] = create_card(&parent, "Webhook Server");
    auto* box = qobject_cast<QGroupBox*>(card);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), "  Webhook Server  ");
    auto [s3, amp] = create_card(&parent, "Contact & Links");
    EXPECT_EQ(qobject_cast<QGroupBox*>(amp)->title(), "  Contact && Links  ");
    EXPECT_EQ(card->parentWidget(), shadow);
    EXPECT_EQ(shadow->layout()->contentsMargins(), QMargins(0, 0, 1, 1));
    auto [shadow2, plain] = create_card(&parent);
    EXPECT_EQ(qobject_cast<QGroupBox*>(plain), nullptr);
    EXPECT_TRUE(shadow2->styleSheet().contains("#D5D7DC"));
}

TEST(TreeviewStyle, TableGetsRowHeightAndName)
{
    QTableView table;
    setup_modern_treeview_style(&table, "TG.Treeview");
    EXPECT_EQ(table.property("vq_style").toString(), "TG.Treeview");
    EXPECT_EQ(table.verticalHeader()->defaultSectionSize(), 26);
    EXPECT_TRUE(table.styleSheet().contains("#FFF8F0"));
}

// One height whether the font wants taller or shorter rows.
TEST(RowHeight, EveryRowTakesTheGivenHeight)
{
    for (const double points : {6.0, 24.0}) {
        QTreeWidget tree;
        tree.setUniformRowHeights(true);
        tree.setFont(ui_font(points));
        set_row_height(&tree, 30);
        for (const char* name : {"a", "b"})
            new QTreeWidgetItem(&tree, {name});
        tree.resize(200, 200);
        tree.show();
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(tree.visualItemRect(tree.topLevelItem(i)).height(), 30) << points;
    }
}

TEST(FlatButton, KeepsItsNameAndColoursThroughHover)
{
    QWidget parent;
    auto* own = create_flat_button(&parent, "add", "Add", true, "#4CAF50", 8, 2, "#388E3C");
    auto* lightened = create_flat_button(&parent, "cancel", "Cancel", false, "#000000", 8, 2);
    EXPECT_EQ(own->objectName(), "add");
    EXPECT_EQ(button_foreground(own), "#FFFFFF");
    EXPECT_TRUE(own->font().bold());
    EXPECT_FALSE(lightened->font().bold());
    hover(own, true);
    hover(lightened, true);
    EXPECT_EQ(button_background(own), "#388E3C");
    EXPECT_EQ(button_background(lightened), "#262626");
    hover(own, false);
    EXPECT_EQ(button_background(own), "#4CAF50");
}

TEST(Logo, StretchedToSquareOrAbsent)
{
    TempDir dir;
    EXPECT_TRUE(load_logo(28, dir.path()).isNull());

    QImage wide(300, 100, QImage::Format_RGB32);
    wide.fill(QColor("#E8720C"));
    ASSERT_TRUE(wide.save(QString::fromStdString((dir / "Logo.png").string())));
    const auto logo = load_logo(28, dir.path());
    ASSERT_FALSE(logo.isNull());
    EXPECT_EQ(logo.size(), QSize(28, 28));
    EXPECT_EQ(logo.toImage().pixelColor(14, 14).name(), "#e8720c");

    write_file(dir / "Logo.png", "not a picture");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(load_logo(28, dir.path()).isNull());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Cannot load logo: "), std::string::npos);
}

} // namespace
