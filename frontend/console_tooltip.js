/* Console tooltip layer: not built yet. */
