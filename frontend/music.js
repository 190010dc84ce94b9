/* Music remote page script: not built yet. */
