/* Moves the static initialisers found in the linked archives out of the
   start-up list into an array of their own, which base::RunDeferredInitializers
   runs once before a command does its work. They belong to the libraries that
   only running a command needs (RPC, TLS, archives, platform clients) and to
   velctl's modules that use them, the command modules included (theirs are
   only the iostream set-up that the generated API headers bring in: a global
   of theirs must not be needed while the command tree is built).
   What help output and `version` need stays at start-up: the C++ runtime and
   the command-line layer (base, reflect, config, render, cli, staticconfig).
   Priorities keep their order; prioritised ones run first.
   OpenSSL's CPU-feature probe, which its x86_64 object calls from .init, is
   dropped from there: OpenSSL runs it itself when it initialises, which
   velctl's TLS module does first among the held-back initialisers. */
SECTIONS
{
  .velctl_deferred_init :
  {
    PROVIDE_HIDDEN (__velctl_deferred_init_start = .);
    KEEP (EXCLUDE_FILE (*libstdc++.a:* *libgcc.a:* *libgcc_eh.a:* *libvelctl_base.a:* *libvelctl_reflect.a:*
                        *libvelctl_config.a:* *libvelctl_render.a:* *libvelctl_cli.a:*
                        *libvelctl_staticconfig.a:*) *.a:*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP (EXCLUDE_FILE (*libstdc++.a:* *libgcc.a:* *libgcc_eh.a:* *libvelctl_base.a:* *libvelctl_reflect.a:*
                        *libvelctl_config.a:* *libvelctl_render.a:* *libvelctl_cli.a:*
                        *libvelctl_staticconfig.a:*) *.a:*(.init_array))
    PROVIDE_HIDDEN (__velctl_deferred_init_end = .);
  }
  /DISCARD/ : { *libcrypto.a:*x86_64cpuid.o(.init) }
}
INSERT BEFORE .init_array;
