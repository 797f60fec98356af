#pragma once

#include <filesystem>
#include <string>
#include <vector>

class QWidget;

// Where files shipped with the program are found at run time. There is no packed
// resource bundle: the resource directory is the working directory, made absolute.
std::filesystem::path resource_path(const std::string& name);

// The icon search order: the executable's directory, the resource directory, the
// working directory.
std::vector<std::filesystem::path> icon_search_dirs();

// Gives `window` the program's icon: 2_1.ico, else Logo.png, else Logo2.png (each PNG
// scaled to 32 x 32 and made the default icon of later windows too), else Qt's default.
// Never fails and says nothing.
void set_window_icon(QWidget* window,
                     const std::vector<std::filesystem::path>& dirs = icon_search_dirs());
