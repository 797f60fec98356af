#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Recognising a Windows program that Wine runs on Linux, from what /proc shows of it: the
// executable is Wine's loader, comm and the command line carry the Windows image.

// "wine", "wine64", "wine-preloader", "wine64-preloader": the file name of
// /proc/<pid>/exe of every process Wine runs.
bool is_wine_loader(const std::string& exe_file_name);

// The image's path as the command line gives it: the first argument when it names an
// .exe, else the argument that names comm's image, else comm alone. Nothing when neither
// names an .exe.
std::optional<std::string> wine_image_argument(const std::vector<std::string>& args,
                                               const std::string& comm);

// The Windows path of an image argument: as it stands when it is a Windows path, else a
// Unix path (relative ones from cwd) turned into the drive of the prefix that holds it
// (C:\... for <prefix>/drive_c/...). A path on no drive, or a relative one without a
// working folder, stays as it was given.
std::string wine_windows_path(const std::string& image_argument, const std::filesystem::path& cwd,
                              const std::filesystem::path& prefix);

// The Windows path of a Unix path through the prefix's dosdevices links, the deepest
// drive winning. Never throws.
std::optional<std::string> windows_path_in_prefix(const std::filesystem::path& unix_path,
                                                  const std::filesystem::path& prefix);

// WINEPREFIX from a process's environment block (NUL-separated), relative ones taken from
// cwd; else <home>/.wine. Nothing when neither is known.
std::optional<std::filesystem::path>
wine_prefix_of(const std::string& environ_block, const std::filesystem::path& cwd,
               const std::optional<std::filesystem::path>& home);

// The Unix path of a Windows path in a prefix, through its dosdevices links (drive_c for
// C: when the link is missing). Nothing for a path on no drive letter. Never throws.
std::optional<std::filesystem::path> unix_path_in_prefix(const std::string& windows_path,
                                                         const std::filesystem::path& prefix);
