/* Console connection notice: not built yet. */
