// State the host's entry point shares with the boot hook.
#ifndef VEK_HOST_STATE_H
#define VEK_HOST_STATE_H

#include <EXTERN.h>
#include <perl.h>

// Program name, "-e", boot text, "--", then the user's arguments.
extern char **vek_perl_argv;
// Leading entries of vek_perl_argv that are not user arguments.
extern int vek_fixed_options;
// Private directory the boot hook made sure of; NULL until then.
extern char *vek_remembered_dir;
// The boot script, generated from the boot script file at build time.
extern const char vek_boot_script[];

EXTERN_C void vek_xs_init(pTHX);
EXTERN_C void vek_boot_hook(pTHX_ CV *cv);

#endif
