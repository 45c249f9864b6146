// Choosing, checking and removing the private directory that holds the
// extracted host and libraries.
#ifndef VEK_PRIVATE_DIR_H
#define VEK_PRIVATE_DIR_H

// Message for a user directory that fails vek_user_dir_is_safe; takes the
// program name and the directory.
#define VEK_UNSAFE_DIR_FORMAT \
    "%s: private subdirectory %s is unsafe (please remove it and retry your operation)\n"

// The private directory for this run (new text), or NULL when none can be
// chosen. When the user directory is unsafe or missing, NULL with
// *unsafe_dir set to it and errno the reason it could not be made (0 when
// it is there but unsafe).
char *vek_make_private_dir(char *const argv[], char **unsafe_dir);
// Path of the running program (new text or `name` itself); sets VEK_PROGNAME.
// `path_list` is a modifiable copy of PATH, or NULL.
char *vek_find_program(char *name, char *path_list);
int vek_is_writable_dir(const char *path);
// A real directory (not a link), owned by us, closed to group and others.
int vek_user_dir_is_safe(const char *path);
void vek_prepend_library_paths(const char *dir);

// Removes the private directory in clean mode when it sits in a user directory.
void vek_cleanup(const char *dir);
// Parent of `path` in a static buffer; "." or "/" when it has none;
// NULL when the parent is too long.
const char *vek_dir_name(const char *path);
const char *vek_base_name(const char *path);
// rmdir's result (0 or -1) after emptying `dir`; -2 when nothing was done.
int vek_remove_tree(const char *dir);

#endif
