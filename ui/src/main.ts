import { mount } from 'svelte';
import { listenForLimitChanges } from './lib/stores/session';
import App from './App.svelte';
import { markStartup } from './lib/startupMarks';
import './app.css';

markStartup('script-loaded');

const target = document.getElementById('app');
if (!target) throw new Error('The page has no element with the id "app"');

// The session store follows the back end's limit changes for the page's lifetime.
listenForLimitChanges();

const app = mount(App, { target });
markStartup('mounted');
export default app;
