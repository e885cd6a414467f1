// The program's own name and version, as the shell reports them.

export { getName, getVersion } from '../shell/app';
