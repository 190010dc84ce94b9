/* Service worker of the standalone pages: not built yet. */
