import '@fontsource-variable/inter';
import './index.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { installContextMenuGuard } from './bridge/contextMenuGuard';
import { installErrorCapture } from './diagnostics/errorLog';
import { createQueryClient } from './queryClient';
import { applySavedTheme } from './data/local/theme';
import { installDragRegions } from './bridge/window';
import { readWindowLabel } from './bridge/windowLabel';
import { WindowSwitch } from './WindowSwitch';

// Order matters: the theme before anything renders, then the error capture, so that everything
// after it is recorded, then the context-menu guard.
applySavedTheme();
installErrorCapture();
installContextMenuGuard();
// Both windows are frameless; marked elements move them (the shell has no drag handling of its own).
installDragRegions();

const label = readWindowLabel();
const queryClient = createQueryClient();

const root = document.getElementById('root');
if (!root) throw new Error('index.html has no #root element');

createRoot(root).render(
  <StrictMode>
    <WindowSwitch label={label} queryClient={queryClient} />
  </StrictMode>,
);
