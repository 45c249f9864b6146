// Thin operating-system layer shared by the launcher and the host.
// Everything that touches the system goes through here, so a port
// replaces platform_posix.cpp and nothing else.
#ifndef VEK_PLATFORM_H
#define VEK_PLATFORM_H

#include <stddef.h>

#define VEK_PATH_SEP '/'
#define VEK_PATH_SEP_STR "/"
#define VEK_LIST_SEP ':'
#define VEK_LIST_SEP_STR ":"
#define VEK_PATH_MAX 4096

struct vek_file_info {
    int is_dir;
    int is_file;
    int is_link;
    long long size;
    unsigned uid;
    unsigned perm; // permission bits (07777)
};

char **vek_os_environ(void);
void vek_os_set_environ(char **env);

// Full path of the running executable into buf; length, or -1.
int vek_os_exe_path(char *buf, size_t size);

int vek_os_stat(const char *path, struct vek_file_info *info);
int vek_os_lstat(const char *path, struct vek_file_info *info);
int vek_os_can_write(const char *path);
int vek_os_can_exec(const char *path);

int vek_os_mkdir(const char *path, unsigned mode);
int vek_os_rmdir(const char *path);
int vek_os_unlink(const char *path);
int vek_os_chmod(const char *path, unsigned mode);
// Gives the file a second name; fails with EEXIST when that name exists.
int vek_os_link(const char *from, const char *to);

int vek_os_open_read(const char *path);
int vek_os_create_excl(const char *path, unsigned mode);
long vek_os_read(int fd, void *buf, size_t n);
long vek_os_write(int fd, const void *buf, size_t n);
// Positions fd `back` bytes before the end; -1 on failure.
int vek_os_seek_from_end(int fd, long back);
int vek_os_seek_start(int fd);
int vek_os_close(int fd);

unsigned vek_os_pid(void);
unsigned vek_os_euid(void);
// Login name of the effective user, or NULL.
const char *vek_os_user_name(void);

// Directory listing that never follows a symbolic link at `path`.
void *vek_os_open_dir(const char *path);
const char *vek_os_next_entry(void *dir);
void vek_os_close_dir(void *dir);

// Runs `path` with argv and envp and waits: exit status, 128 + N for
// signal N, -1 when it cannot be started.
int vek_os_spawn_wait(const char *path, char *const argv[], char *const envp[]);

#endif
