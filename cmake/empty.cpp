// Keeps every library target buildable while its folder is still empty.
