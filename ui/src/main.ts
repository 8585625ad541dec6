import { mount } from 'svelte';
import './app.css';
import Layout from './lib/components/layout/Layout.svelte';
import * as ipc from './lib/ipc';

// Handle for developer tools and automated checks of the page.
(globalThis as { __orlix?: unknown }).__orlix = ipc;

const app = mount(Layout, { target: document.getElementById('app')! });
export default app;
