// Opening a link in the user's default browser.

export { openUrl } from '../shell/opener';
