/* Music player: not built yet. */
