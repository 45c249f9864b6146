// The interpreter host: runs the boot script in one embedded interpreter
// and returns its status.
#include "env_block.h"
#include "host_state.h"
#include "private_dir.h"

char **vek_perl_argv;
int vek_fixed_options;
char *vek_remembered_dir;

static PerlInterpreter *my_perl;

int main(int argc, char **argv, char **env)
{
    PERL_SYS_INIT3(&argc, &argv, &env);
    my_perl = perl_alloc();
    if (!my_perl)
        return 1;
    perl_construct(my_perl);
    PL_perl_destruct_level = 0;
    PL_exit_flags |= PERL_EXIT_DESTRUCT_END | PERL_EXIT_EXPECTED;

    vek_fixed_options = 4;
    // For "prog a b" (argc 3) the array is prog, "-e", boot text, "--", a, b, NULL, which takes
    // argc + 4 slots.
    vek_perl_argv = (char **)safesysmalloc((size_t)(argc + vek_fixed_options) * sizeof(char *));
    vek_perl_argv[0] = argv[0];
    vek_perl_argv[1] = (char *)"-e";
    vek_perl_argv[2] = (char *)vek_boot_script;
    vek_perl_argv[3] = (char *)"--";
    for (int i = 1; i < argc; i++)
        vek_perl_argv[i + 3] = argv[i];
    vek_perl_argv[argc + 3] = 0;

    // The count passed is argc + 3, leaving out the closing NULL.
    int status = perl_parse(my_perl, vek_xs_init, argc + 3, vek_perl_argv, 0);
    if (status == 0)
        status = perl_run(my_perl);
    // The interpreter reports exit(0) during compilation as 0x100.
    if (status == 0x100)
        status = 0;
    perl_destruct(my_perl);

    // Under the launcher, VEK_SPAWNED is set and the launcher removes the directory after the host
    // exits. When run on its own, the host removes the directory the boot hook remembered, or else
    // VEK_TEMP.
    if (!vek_get_env("VEK_SPAWNED", 0)) {
        const char *dir = vek_remembered_dir ? vek_remembered_dir : vek_get_env("VEK_TEMP", 0);
        if (dir)
            vek_cleanup(dir);
    }
    perl_free(my_perl);
    PERL_SYS_TERM();
    return status;
}
