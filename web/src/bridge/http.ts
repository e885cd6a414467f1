// HTTP through the shell: requests to the service and the sign-in server leave the page here.

export { shellFetch, type FetchFunction, type HttpResponse } from '../shell/http';
