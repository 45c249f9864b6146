// POSIX implementation of the platform layer.
#include "platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// Hands out and replaces the process's environment array by pointer; vek_os_set_environ stores the
// caller's array itself, so that array must stay alive while the environment is in use.
char **vek_os_environ(void) { return environ; }
void vek_os_set_environ(char **env) { environ = env; }

int vek_os_exe_path(char *buf, size_t size)
{
    // readlink writes no terminator, so at most size - 1 bytes are read, and a result that fills
    // them is taken as possibly cut short. With size 4096, a 4095-byte result is rejected and the
    // longest accepted path is 4094 bytes. Where /proc/self/exe cannot be read, readlink fails and
    // -1 comes back.
    ssize_t n = readlink("/proc/self/exe", buf, size - 1);
    if (n <= 0 || (size_t)n >= size - 1)
        return -1;
    buf[n] = '\0';
    return (int)n;
}

static void fill_info(const struct stat *st, struct vek_file_info *info)
{
    info->is_dir = S_ISDIR(st->st_mode);
    info->is_file = S_ISREG(st->st_mode);
    info->is_link = S_ISLNK(st->st_mode);
    info->size = (long long)st->st_size;
    info->uid = (unsigned)st->st_uid;
    // Keeps the low twelve mode bits: the permission bits plus set-user-ID, set-group-ID and
    // sticky. is_link can only come out true through lstat, since stat follows links.
    info->perm = (unsigned)(st->st_mode & 07777);
}

int vek_os_stat(const char *path, struct vek_file_info *info)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    fill_info(&st, info);
    return 0;
}

int vek_os_lstat(const char *path, struct vek_file_info *info)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return -1;
    fill_info(&st, info);
    return 0;
}

int vek_os_can_write(const char *path) { return access(path, W_OK) == 0; }
int vek_os_can_exec(const char *path) { return access(path, X_OK) == 0; }

int vek_os_mkdir(const char *path, unsigned mode) { return mkdir(path, (mode_t)mode); }
int vek_os_rmdir(const char *path) { return rmdir(path); }
int vek_os_unlink(const char *path) { return unlink(path); }
int vek_os_chmod(const char *path, unsigned mode) { return chmod(path, (mode_t)mode); }
int vek_os_link(const char *from, const char *to) { return link(from, to); }

int vek_os_open_read(const char *path) { return open(path, O_RDONLY | O_CLOEXEC); }

int vek_os_create_excl(const char *path, unsigned mode)
{
    // O_EXCL makes creation fail when anything already has the name, and O_NOFOLLOW refuses a
    // final symbolic link, so an existing file is never reused; mode applies only to the new file,
    // less the umask.
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t)mode);
}

long vek_os_read(int fd, void *buf, size_t n)
{
    ssize_t r;
    // Retries reads broken by a signal; the result is the byte count, 0 at end of file, or -1.
    do
        r = read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return (long)r;
}

long vek_os_write(int fd, const void *buf, size_t n)
{
    // A regular file takes a full write unless the disk fills; keep going
    // after a signal so a short count means a real failure.
    const char *p = (const char *)buf;
    size_t done = 0;
    while (done < n) {
        ssize_t r = write(fd, p + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return done ? (long)done : (long)r;
        done += (size_t)r;
    }
    return (long)done;
}

int vek_os_seek_from_end(int fd, long back)
{
    // Positions back bytes before the end; lseek fails when that lands before the start, so a file
    // shorter than back gives -1.
    return lseek(fd, -(off_t)back, SEEK_END) < 0 ? -1 : 0;
}

int vek_os_seek_start(int fd) { return lseek(fd, 0, SEEK_SET) < 0 ? -1 : 0; }
int vek_os_close(int fd) { return close(fd); }

unsigned vek_os_pid(void) { return (unsigned)getpid(); }
unsigned vek_os_euid(void) { return (unsigned)geteuid(); }

const char *vek_os_user_name(void)
{
    struct passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : 0;
}

void *vek_os_open_dir(const char *path)
{
    // O_DIRECTORY rejects anything but a directory, and O_NOFOLLOW rejects a link at the path
    // itself. Once fdopendir succeeds the stream owns the descriptor and closedir releases it; on
    // failure the descriptor is closed here.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR *d = fdopendir(fd);
    if (!d)
        close(fd);
    return d;
}

const char *vek_os_next_entry(void *dir)
{
    // The returned name points into readdir's storage and stays valid only until the next read or
    // the close.
    struct dirent *e = readdir((DIR *)dir);
    return e ? e->d_name : 0;
}

void vek_os_close_dir(void *dir) { closedir((DIR *)dir); }

int vek_os_spawn_wait(const char *path, char *const argv[], char *const envp[])
{
    pid_t pid;
    // The path is used as given, with no PATH search and no file actions or attributes.
    if (posix_spawn(&pid, path, 0, 0, argv, envp) != 0)
        return -1;
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // An exit code comes back as is; death by a signal maps to 128 plus the signal number, so
    // SIGKILL (9) gives 137; a spawn or wait failure gives -1.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}
