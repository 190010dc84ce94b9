/* Scripture favourites of the lyrics console: not built yet. */
