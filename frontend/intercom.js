/* Intercom client: not built yet. */
