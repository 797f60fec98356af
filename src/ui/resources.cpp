/*
 * Finds the program's files by trying directories in order, and gives a window the first icon file
 * that decodes. For each file name only the first existing match is tried: if it cannot be
 * decoded, the search goes on to the next name, not to the next directory.
 */
#include "ui/resources.hpp"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QWidget>

#include "base/paths.hpp"
#include "ui/widget_kit.hpp"

namespace fs = std::filesystem;

namespace {

fs::path working_dir()
{
    // The error_code overload reports failure without throwing; "." then still means the working
    // directory when the path is used.
    std::error_code ec;
    auto dir = fs::current_path(ec);
    return ec ? fs::path(".") : dir;
}

// The first of dirs/name that exists (a directory of that name counts: using it fails).
std::optional<fs::path> first_existing(const std::vector<fs::path>& dirs, const char* name)
{
    for (const auto& dir : dirs) {
        std::error_code ec;
        const auto candidate = dir / name;
        if (fs::exists(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

QImage read_image(const fs::path& file)
{
    QImageReader reader(QString::fromStdString(path_to_utf8(file)));
    return reader.read();
}

} // namespace

fs::path resource_path(const std::string& name) { return working_dir() / name; }

std::vector<fs::path> icon_search_dirs()
{
    // Joining an empty name leaves a trailing separator, which parent_path() strips again: "/app/"
    // becomes "/app".
    return {get_exe_dir(), resource_path("").parent_path(), working_dir()};
}

void set_window_icon(QWidget* window, const std::vector<fs::path>& dirs)
{
    if (!window)
        return;
    if (const auto ico = first_existing(dirs, "2_1.ico")) {
        if (!read_image(*ico).isNull()) {
            // QIcon takes every size the .ico holds.
            window->setWindowIcon(QIcon(QString::fromStdString(ico->string())));
            return;
        }
    }
    for (const char* name : {"Logo.png", "Logo2.png"}) {
        const auto file = first_existing(dirs, name);
        if (!file)
            continue;
        const QImage image = read_image(*file);
        // An unreadable Logo.png falls through to Logo2.png here.
        if (image.isNull())
            continue;
        const QIcon icon(QPixmap::fromImage(lanczos_scaled(image, 32, 32)));
        window->setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
        return;
    }
}
