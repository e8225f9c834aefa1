#pragma once
#include <QString>

namespace tool {

inline constexpr auto tool_file_name = "fido2-korvex";

// A candidate counts when its path, links followed, names a file or a directory.
bool candidate_exists(const QString& path);

// Packaged mode: the tool beside the packaged resources or in one of the bundle's folders;
// base/tool when no copy is found.
QString packaged_tool_path(const QString& base);

// Development mode: the first copy under the build tree; empty when there is none.
QString development_tool_path(const QString& start);

// A directory that holds CMakeCache.txt is a build tree: the program runs in development mode.
bool is_development_tree(const QString& executable_dir);

// The directory of packaged resources: Contents/Resources beside a macOS bundle's executable,
// otherwise the executable's own directory.
QString bundle_base_directory(const QString& executable_dir);

// Decides the mode from the running executable and locates the tool. In development mode with no
// copy found, prints the bare name as a line of its own and returns it.
QString get_fido2_binary_path();
QString get_fido2_binary_path(const QString& executable_dir);

} // namespace tool
