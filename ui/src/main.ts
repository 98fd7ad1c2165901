import { mount } from 'svelte';
import { listenForLimitChanges } from './lib/stores/session';
import App from './App.svelte';
import { markStartup } from './lib/startupMarks';
import { wrapPageFocus } from './lib/focusLayer';
import './app.css';

markStartup('script-loaded');

const target = document.getElementById('app');
if (!target) throw new Error('The page has no element with the id "app"');

// The session store follows the back end's limit changes for the page's lifetime.
listenForLimitChanges();

const app = mount(App, { target });
// Tab goes round inside the page rather than out to the window.
wrapPageFocus();
markStartup('mounted');
export default app;
