/* Touch-friendly range inputs: not built yet. */
