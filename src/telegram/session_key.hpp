#pragma once

#include <filesystem>
#include <string>

// Protects the session folder, which holds the account's authorisation. On Linux and macOS
// the folder is made readable by its owner only and the key is empty. On Windows the
// database is encrypted with a random key kept beside the folder, protected by DPAPI for the
// current user; the returned key is base64, as TDLib takes bytes.
// Returns false, with *error filled, when the folder or key cannot be prepared.
bool prepare_session_folder(const std::filesystem::path& folder, std::string* key,
                            std::string* error);

// The key file beside the folder (removed with the session on log-out).
std::filesystem::path session_key_file(const std::filesystem::path& folder);

// A path as UTF-8 text, for JSON and messages (never through the ANSI code page).
std::string path_utf8(const std::filesystem::path& path);
