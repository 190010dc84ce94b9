/* Screen wake lock of phones: not built yet. */
