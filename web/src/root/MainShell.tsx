export { MainShell, type MainShellProps } from '../mainShell/MainShell';
