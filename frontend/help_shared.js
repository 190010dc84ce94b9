/* Shared help panel script: not built yet. */
