/* Screen-share client: not built yet. */
