import type { ReactNode } from 'react';
import { useSession } from '../session/useSession';
import { TitleBar } from '../ui/TitleBar';
import { MainShell } from './MainShell';
import { SignInScreen } from './SignInScreen';

/** The main window's frame: the title bar above a region that holds every screen. */
export function WindowFrame({ children }: { children?: ReactNode }) {
  return (
    <div className="flex h-full flex-col">
      <TitleBar />
      <div className="relative min-h-0 flex-1 overflow-hidden">{children}</div>
    </div>
  );
}

/** The main area of the loading and sign-in states, centred both ways. */
export function CenteredPanel({ children }: { children?: ReactNode }) {
  return (
    <div className="flex h-full flex-col items-center justify-center overflow-y-auto px-[1.5rem] py-[2rem]">
      {children}
    </div>
  );
}

/** The top of the main window: loading, the sign-in screen or the main shell, by session. */
export function AppRoot() {
  const { state, signIn, signUp, cancelSignIn, signOut, applyAuthFailure } = useSession();

  let content: ReactNode;
  switch (state.status) {
    case 'loading':
      content = (
        <CenteredPanel>
          <p className="text-sm text-slate-500 dark:text-slate-400">Loading…</p>
        </CenteredPanel>
      );
      break;
    case 'signed-in':
      content = (
        <MainShell
          token={state.token}
          notice={state.notice}
          onSignOut={signOut}
          onAuthFailure={applyAuthFailure}
        />
      );
      break;
    default:
      content = (
        <CenteredPanel>
          <SignInScreen
            signingIn={state.status === 'signing-in'}
            error={state.status === 'signed-out' ? state.error : undefined}
            onSignIn={() => void signIn()}
            onSignUp={() => void signUp()}
            onCancel={() => void cancelSignIn()}
          />
        </CenteredPanel>
      );
  }
  return <WindowFrame>{content}</WindowFrame>;
}
