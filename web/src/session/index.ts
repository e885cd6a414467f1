// Sign-in and the session of the main window.

export * from './authFailure';
export * from './clientId';
export * from './oauth';
export * from './signInService';
export * from './useSession';
