// Where the top bar ends, for what must stay clear of its buttons (the
// notifications): its row's height, 0 while the side menu (and so the bar) is closed.
import { writable } from 'svelte/store';

export const topBarRowHeight = writable(0);
