// What onefile-pack carries inside itself, so that it needs nothing beside
// its own file: the launcher stub and the program runner (linked by the
// Windows build), the application manifest and the default icon of every
// launcher. They are embedded when onefile-pack is built
// (cmake/embed_files.cmake).
#pragma once

#include <string_view>

std::string_view embedded_launcher_stub();
std::string_view embedded_program_runner();
std::string_view embedded_launcher_manifest();
std::string_view embedded_default_icon();
