#pragma once

#include <filesystem>
#include <functional>
#include <utility>

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

#include "ui/theme.hpp"

class QAbstractButton;
class QAbstractItemView;
class QFrame;
class QPushButton;
class QTreeWidget;
class QWidget;

// Qt side of the theme: cards, styled buttons with hover colours, table styles, the logo.
// UI thread only.

// THEME entries as Qt colours and strings.
QColor qcolor(std::string_view hex);
QString qstr(std::string_view text);

// "Segoe UI" / "Consolas" with fallbacks where they are missing; sizes in points.
QFont ui_font(double points, bool bold = false);
QFont mono_font(double points);
// Any named family with the same fallbacks ("Courier New", "Arial").
QFont named_font(const QString& family, double points, bool bold = false);

// A tooltip that shows `text` exactly as written: Qt renders a tooltip that looks like
// HTML as rich text, and texts from outside (alerts, the Expert Advisor, slaves,
// Telegram) may look like HTML.
QString plain_tooltip(const QString& text);

// Moves a top-level window so that it is centred over `over`'s window, kept on that
// window's screen.
void centre_over(QWidget* window, const QWidget* over);

// Shadow frame (card_shadow) with the card inside it, 1 px free on the right and bottom.
// The caller places the shadow and sets a layout on the card (a QGroupBox when titled,
// a QFrame otherwise).
std::pair<QFrame*, QWidget*> create_card(QWidget* parent, const QString& title = {});

// A flat button of one of the styles primary, secondary, danger, success, blue, ghost,
// orange (unknown: primary). Caption: "icon text" trimmed, or the text alone. `width`
// is in characters; 0 leaves the natural width.
QPushButton* create_modern_button(QWidget* parent, const QString& text,
                                  std::function<void()> command = {},
                                  const QString& style = "primary", const QString& icon = {},
                                  int width = 0);

// Colours of a button drawn by this kit (or any QAbstractButton). The pressed colours stay
// those given at creation unless changed here. An empty foreground keeps the current one.
void set_button_colors(QAbstractButton* button, const QString& background,
                       const QString& foreground = {});
QString button_background(const QAbstractButton* button);
QString button_foreground(const QAbstractButton* button);
// Inner padding (pixels) and the pressed colours; used by buttons not made by the kit.
void set_button_shape(QAbstractButton* button, int pad_x, int pad_y, const QString& pressed_bg,
                      const QString& pressed_fg);

// Pointer enters: background := hover; leaves: background := normal, whatever the button
// shows by then (a status colour too) and whether or not it is enabled. An empty hover
// colour is the normal colour lightened by 0.15. Binding again replaces the earlier pair.
void add_hover_effect(QAbstractButton* button, const QString& normal_color,
                      const QString& hover_color = {});

// A kit button in one plain colour with white text: 8-point caption, pointing hand, the
// given object name and padding; pressed shows the same colour, hover as add_hover_effect.
QPushButton* create_flat_button(QWidget* parent, const char* name, const QString& text, bool bold,
                                const QString& background, int pad_x, int pad_y,
                                const QString& hover = {});

// Table look for QTreeView/QTableView: card background, 26 px rows, surface headings in
// bold, primary_bg selection. The style name is kept on the view ("vq_style" property).
void setup_modern_treeview_style(QAbstractItemView* view,
                                 const QString& style_name = "Modern.Treeview");

// Every row of the view `height` pixels high, whatever its font (an item delegate owned by
// the view).
void set_row_height(QAbstractItemView* view, int height);

// Background of a Telegram group row by the tag of its listing ("channel_even",
// "supergroup_odd", "group_even", ...); white for any other tag.
QColor group_row_colour(std::string_view tag);

// The Telegram group list ("TG.Treeview"): columns ✓, Name, 👥, Type, 30-pixel rows, room
// for four rows at least, Name stretching from `name_width`.
QTreeWidget* create_group_tree(QWidget* parent, const char* name, int name_width);

// Logo.png from `dir` (the executable's folder) scaled to size x size with Lanczos.
// A null pixmap when the file is missing; prints "Cannot load logo: ..." when unreadable.
QPixmap load_logo(int size = 32, const std::filesystem::path& dir = {});

// Qt image scaled with the Lanczos resampler of theme.hpp (aspect ratio not kept).
QImage lanczos_scaled(const QImage& image, int width, int height);

// Opens the configured home page in the default browser; failures go to the console.
void open_home_url(const QString& home_url);
