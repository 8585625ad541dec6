import { mount } from 'svelte';
import App from './App.svelte';
import * as ipc from './lib/ipc';

// Handle for developer tools and automated checks of the page.
(globalThis as any).__orlix = ipc;

const app = mount(App, { target: document.getElementById('app')! });
export default app;
