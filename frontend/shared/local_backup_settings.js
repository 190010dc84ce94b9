/* Local backup panel: not built yet. */
