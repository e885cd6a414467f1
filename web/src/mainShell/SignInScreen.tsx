import { track } from '../bridge/log';
import { marketingOrigin, webAppOrigin } from '../bridge/constants';
import { openUrl } from '../bridge/opener';
import { BrandMark } from '../ui/BrandMark';

function hostOf(origin: string): string {
  try {
    return new URL(origin).host;
  } catch {
    return origin;
  }
}

const serviceDomain = hostOf(webAppOrigin);
const pricingUrl = `${marketingOrigin}/pricing`;
const pricingPage = `${hostOf(marketingOrigin)}/pricing`;

export const signInScreenTexts = {
  heading: 'Veltora Tasks',
  tagline: 'Your tasks and your agents, always a click away.',
  signIn: 'Sign in',
  waiting: 'Waiting for your browser…',
  createAccount: 'Create an account',
  cancel: 'Cancel',
  waitingNote:
    'Finish signing in in the browser window that just opened. You can cancel and try again at any time.',
  browserNote: `Both buttons open your browser, so your password is only ever typed on ${serviceDomain}.`,
  freePlan: 'Free plan available, no credit card needed.',
  pricing: 'See pricing',
  pricingTooltip: `Opens ${pricingPage} on the Veltora website in your browser`,
} as const;

function openPricing(): void {
  track('pricing_opened');
  // Not awaited: a refused open reaches the error capture as an unhandled rejection.
  void openUrl(pricingUrl);
}

export interface SignInScreenProps {
  signingIn: boolean;
  error?: string;
  onSignIn: () => void;
  onSignUp: () => void;
  onCancel: () => void;
}

/** The sign-in screen: both buttons hand the user to the browser. */
export function SignInScreen({
  signingIn,
  error,
  onSignIn,
  onSignUp,
  onCancel,
}: SignInScreenProps) {
  const t = signInScreenTexts;
  return (
    <div className="mx-auto w-full max-w-[24rem] text-center">
      <BrandMark className="mx-auto h-[3.5rem] w-[3.5rem]" />
      <h1 className="mt-4 text-2xl text-slate-900 dark:text-slate-100">{t.heading}</h1>
      <p className="mt-1 text-sm text-slate-500 dark:text-slate-400">{t.tagline}</p>

      {!signingIn && error ? (
        <div
          role="alert"
          className="mt-5 rounded-md border border-red-300 bg-red-50 px-3 py-2 text-left text-sm text-red-800 dark:border-red-800 dark:bg-red-950/40 dark:text-red-200"
        >
          {error}
        </div>
      ) : null}

      <div className="mt-6 flex flex-col gap-2">
        <button
          type="button"
          onClick={onSignIn}
          disabled={signingIn}
          className="w-full rounded-md bg-primary px-4 py-2 text-sm text-on-primary hover:bg-primary-hover disabled:cursor-default disabled:opacity-60 disabled:hover:bg-primary"
        >
          {signingIn ? t.waiting : t.signIn}
        </button>
        {signingIn ? (
          <button
            type="button"
            onClick={onCancel}
            className="w-full rounded-md border border-slate-300 px-4 py-2 text-sm text-slate-700 hover:bg-slate-50 dark:border-slate-700 dark:text-slate-200 dark:hover:bg-slate-800"
          >
            {t.cancel}
          </button>
        ) : (
          <button
            type="button"
            onClick={onSignUp}
            className="w-full rounded-md border border-primary/40 px-4 py-2 text-sm text-primary hover:bg-primary/5"
          >
            {t.createAccount}
          </button>
        )}
      </div>

      <p className="mt-4 text-xs text-slate-500 dark:text-slate-400">
        {signingIn ? t.waitingNote : t.browserNote}
      </p>

      {!signingIn ? (
        <p className="mt-5 border-t border-slate-200 pt-4 text-xs text-slate-500 dark:border-slate-800 dark:text-slate-400">
          {t.freePlan}{' '}
          <button
            type="button"
            title={t.pricingTooltip}
            onClick={openPricing}
            className="text-primary underline-offset-2 hover:underline"
          >
            {t.pricing}
          </button>
        </p>
      ) : null}
    </div>
  );
}
