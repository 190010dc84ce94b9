/* Favourites filter: not built yet. */
