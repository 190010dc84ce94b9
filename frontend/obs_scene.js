/* OBS scene link: not built yet. */
