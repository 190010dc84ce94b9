/* Meeting-flow bar: not built yet. */
