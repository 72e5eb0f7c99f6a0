/* Moves the static initialisers of the libraries that only running a command
   needs (the RPC, TLS, archive and platform layers with everything they pull
   in) out of the start-up list into their own array, which
   base::RunDeferredInitializers runs once before such a command does its work.
   Initialisers of the C++ runtime and of the command tree, option records,
   configuration engine and renderers stay at start-up, in their usual place.
   Priorities keep their order; the prioritised ones run first. */
SECTIONS
{
  .velctl_deferred_init :
  {
    PROVIDE_HIDDEN (__velctl_deferred_init_start = .);
    KEEP (EXCLUDE_FILE (*libstdc++.a:* *libgcc.a:* *libgcc_eh.a:* *libvelctl_base.a:* *libvelctl_reflect.a:*
                        *libvelctl_config.a:* *libvelctl_render.a:* *libvelctl_cli.a:* *libvelctl_commands.a:*
                        *libvelctl_staticconfig.a:*) *.a:*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP (EXCLUDE_FILE (*libstdc++.a:* *libgcc.a:* *libgcc_eh.a:* *libvelctl_base.a:* *libvelctl_reflect.a:*
                        *libvelctl_config.a:* *libvelctl_render.a:* *libvelctl_cli.a:* *libvelctl_commands.a:*
                        *libvelctl_staticconfig.a:*) *.a:*(.init_array))
    PROVIDE_HIDDEN (__velctl_deferred_init_end = .);
  }
}
INSERT BEFORE .init_array;
