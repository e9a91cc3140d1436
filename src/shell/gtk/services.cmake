# Desktop services on Linux: notifications (libnotify), URL handlers (GIO) and
# the save dialog (GTK file chooser). Included from this folder's CMakeLists.
pkg_check_modules(SKIVRA_GTK_SERVICES REQUIRED IMPORTED_TARGET gtk+-3.0 libnotify)

add_library(skivra_shell_gtk_services STATIC notifier.cpp opener.cpp save_dialog.cpp)
target_link_libraries(skivra_shell_gtk_services PUBLIC skivra_shell
                      PRIVATE PkgConfig::SKIVRA_GTK_SERVICES)
