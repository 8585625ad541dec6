import { mount } from 'svelte';
import './app.css';
import Layout from './lib/shell/Layout.svelte';
import * as ipc from './lib/core/ipc';
import { contextMenu } from './lib/stores/context-menu';

// Handle for developer tools and automated checks of the page: the door's functions and the
// one floating menu.
(globalThis as { __orlix?: unknown }).__orlix = { ...ipc, contextMenu };

const app = mount(Layout, { target: document.getElementById('app')! });
export default app;
