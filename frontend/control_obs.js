/* OBS dock layout: not built yet. */
