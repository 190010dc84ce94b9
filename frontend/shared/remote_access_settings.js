/* Remote access and password settings panel: not built yet. */
