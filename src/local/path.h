#pragma once
// Lexical path handling, the way a path typed by the user is joined onto the home folder.
#include <string>
#include <string_view>

namespace corvish::local {

// The platform's separator: '\\' on Windows, '/' elsewhere.
char PathSeparator();
bool IsPathSeparator(char c);

// Removes duplicate separators, "." elements and "dir/.." pairs, and any trailing separator;
// "" becomes ".". Purely lexical: nothing on disk is consulted.
std::string CleanPath(std::string_view path);

// Joins the non-empty parts with the separator and cleans the result; "" when all are empty.
std::string JoinPath(std::string_view a, std::string_view b);

// The last element of the path (after the last separator).
std::string_view BaseName(std::string_view path);

}  // namespace corvish::local
