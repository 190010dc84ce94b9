/* Login cool-down: not built yet. */
