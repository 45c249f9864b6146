// Internals::VEK::BOOT: the first thing the boot script calls. Completes
// the stage environment when the host runs on its own, sets $^X and $0 and
// makes sure the private directory exists.
#include "env_block.h"
#include "host_state.h"
#include "platform.h"
#include "private_dir.h"

#include <XSUB.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Drops "-e", the boot text and "--" when they came through into @ARGV.
static void normalise_argv(pTHX)
{
    AV *args = get_av("ARGV", GV_ADD);
    for (int i = 0; i < 3; i++) {
        SV **elem = av_fetch(args, i, 0);
        if (!elem)
            return;
        STRLEN len;
        const char *text = SvPV(*elem, len);
        const char *want = vek_perl_argv[i + 1];
        if (len != strlen(want) || memcmp(text, want, len) != 0)
            return;
    }
    for (int i = 0; i < 3; i++)
        SvREFCNT_dec(av_shift(args));
}

static void set_program_variables(pTHX)
{
    SV *exe = GvSVn(gv_fetchpv("\030", GV_ADD, SVt_PV));
    sv_setpv(exe, "perl");
    SvSETMAGIC(exe);

    const char *progname = vek_get_env("VEK_PROGNAME", 0);
    // Stored without set-magic: the process title stays as it is.
    sv_setpv(GvSVn(gv_fetchpv("0", GV_ADD, SVt_PV)), progname ? progname : vek_perl_argv[0]);
}

// The host's form of the launcher's message (no blank after "errno=").
#define VEK_CREATION_FAILED_FORMAT \
    "%s: creation of private cache subdirectory %s failed (errno=%i)\n"

static void make_sure_of_private_dir(pTHX)
{
    char *dir = vek_get_env("VEK_TEMP", 0);
    if (!dir) {
        char *unsafe = 0;
        dir = vek_make_private_dir(vek_perl_argv, &unsafe);
        int err = errno;
        if (!dir && unsafe) {
            size_t len = sizeof VEK_UNSAFE_DIR_FORMAT + strlen(vek_perl_argv[0]) + strlen(unsafe);
            char *msg = (char *)malloc(len);
            if (msg) {
                if (err)
                    snprintf(msg, len, VEK_CREATION_FAILED_FORMAT, vek_perl_argv[0], unsafe, err);
                else
                    snprintf(msg, len, VEK_UNSAFE_DIR_FORMAT, vek_perl_argv[0], unsafe);
                // The launcher's status for this refusal, not a stale errno.
                errno = 0;
                croak_nocontext("%s", msg);
            }
        }
        if (!dir)
            croak_nocontext("Unable to create cache directory");
    } else {
        dir = strdup(dir);
    }
    vek_remembered_dir = dir;
    // Already there is the usual case: the launcher or an earlier run made it.
    vek_os_mkdir(dir, 0700);
}

XS(vek_boot_hook)
{
    dXSARGS;
    PERL_UNUSED_VAR(items);

    PL_tainted = TRUE;
    const char *initialized = vek_get_env("VEK_INITIALIZED", 0);
    if (!initialized || strcmp(initialized, "1") != 0)
        vek_init_env();
    normalise_argv(aTHX);
    set_program_variables(aTHX);
    PL_tainted = FALSE;
    // Cleared for the rest of the calling scope only: compilation that
    // resumes after the boot's BEGIN block needs it back.
    SAVESPTR(PL_compcv);
    PL_compcv = NULL;

    make_sure_of_private_dir(aTHX);
    XSRETURN_EMPTY;
}
