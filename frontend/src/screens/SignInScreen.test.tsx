import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { handleDeepLinks, pendingDeepLink, type PendingLink } from '../account/deepLinks';
import type { AccountSession } from '../account/session';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { deferred, FakeService, json } from '../test/fakeService';
import { freshPage } from '../test/reset';
import { SignInScreen } from './SignInScreen';
import { RESET_LINK_LIFETIME_MS } from './useSignInFlow';

let orvanta: FakeOrvanta;
let service: FakeService;
const SESSION_ANSWER = { accessToken: 'at', refreshToken: 'rt', expiresIn: 60, user: { id: 'u1', email: 'a@b.co' } };

beforeEach(() => {
  orvanta = freshPage();
  service = new FakeService().install();
});

afterEach(() => {
  vi.useRealTimers();
});

function show(link: PendingLink | null = null, onSignedIn = vi.fn<(s: AccountSession) => void>()) {
  const user = userEvent.setup({ advanceTimers: (ms) => (vi.isFakeTimers() ? vi.advanceTimersByTime(ms) : undefined) });
  const view = render(
    <I18nProvider i18n={i18n}>
      <SignInScreen link={link} onSignedIn={onSignedIn} />
    </I18nProvider>,
  );
  const rerender = (next: PendingLink | null) =>
    view.rerender(
      <I18nProvider i18n={i18n}>
        <SignInScreen link={next} onSignedIn={onSignedIn} />
      </I18nProvider>,
    );
  return { user, onSignedIn, rerender };
}

const heading = () => screen.getByRole('heading', { level: 1 });
const email = () => screen.getByLabelText('Email');
const password = () => screen.getByLabelText(/^(New p|P)assword$/);

describe('the sign-in screen', () => {
  it('starts in "Sign in" with the heading focused', () => {
    show();
    expect(heading()).toHaveTextContent('Sign in');
    expect(heading()).toHaveFocus();
    expect(screen.getByRole('region', { name: 'Sign in' })).toBeInTheDocument();
  });

  it('submitting with an empty password says so under it and sends nothing', async () => {
    const { user } = show();
    await user.type(email(), 'a@b.co');
    await user.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(screen.getByText('Enter your password.')).toHaveAttribute('id', 'auth-password-error');
    expect(password()).toHaveFocus();
    expect(service.calls).toHaveLength(0);
  });

  it.each([
    ['  a@b.co  ', null],
    ['a.b@c.d.e', null],
    ['a@bco', 'Enter a valid email address.'],
    ['a b@c.de', 'Enter a valid email address.'],
    ['a@b@c.de', 'Enter a valid email address.'],
    [`${'x'.repeat(313)}@b.co.uk`, 'Enter a valid email address.'],
    [`${'x'.repeat(312)}@b.co.uk`, null],
  ])('checks the address %j when it loses the focus', (typed, error) => {
    show();
    // (The field itself stops typing at 320 characters; the check stands on its own.)
    fireEvent.change(email(), { target: { value: typed } });
    fireEvent.blur(email());
    if (error === null) expect(screen.queryByText('Enter a valid email address.')).toBeNull();
    else expect(screen.getByText(error)).toBeInTheDocument();
  });

  it('sends the address without the spaces around it and signs in', async () => {
    service.on('POST', '/auth/native/password', () => json(200, SESSION_ANSWER));
    const { user, onSignedIn } = show();
    await user.type(email(), '  a@b.co ');
    await user.type(password(), ' pass word ');
    await user.click(screen.getByRole('button', { name: 'Sign in' }));
    await vi.waitFor(() => expect(onSignedIn).toHaveBeenCalledOnce());
    expect(service.calls[0]!.body).toEqual({ email: 'a@b.co', password: ' pass word ' });
    expect(password()).toHaveValue('');
  });

  it.each([
    ['1234567', 'Use 8 to 128 characters.'],
    ['😀😀😀😀', 'Use 8 to 128 characters.'],
    ['😀😀😀😀😀😀😀😀', null],
    ['x'.repeat(129), 'Use 8 to 128 characters.'],
  ])('in "Create account" the password %j is checked by code points', async (typed, error) => {
    const { user } = show();
    await user.click(screen.getByRole('button', { name: 'Create an account' }));
    expect(heading()).toHaveTextContent('Create account');
    await user.click(password());
    await user.paste(typed);
    await user.tab();
    const help = screen.getAllByText('Use 8 to 128 characters.');
    // The help text is always there; an error adds the alert.
    expect(help.some((h) => h.getAttribute('role') === 'alert')).toBe(error !== null);
  });

  it('in "Sign in" a password of 513 characters is too long', async () => {
    const { user } = show();
    await user.click(password());
    await user.paste('x'.repeat(513));
    await user.tab();
    expect(screen.getByText('Password is too long.')).toBeInTheDocument();
  });

  it('confirmation must match', async () => {
    const { user } = show();
    await user.click(screen.getByRole('button', { name: 'Create an account' }));
    await user.type(email(), 'a@b.co');
    await user.type(password(), 'long enough');
    await user.type(screen.getByLabelText('Confirm password'), 'long enougH');
    await user.click(screen.getByRole('button', { name: 'Create account' }));
    expect(screen.getByText('Passwords do not match.')).toBeInTheDocument();
    expect(screen.getByLabelText('Confirm password')).toHaveFocus();
  });

  it.each([
    [401, {}, 'Email or password is incorrect.'],
    [409, { error: 'email_in_use' }, 'An account already uses this email. Sign in or recover access.'],
    [400, {}, 'Check your entries and try again.'],
    [500, {}, 'Something went wrong. Your entries are kept; try again.'],
  ])('an answer %i %o shows “%s”', async (status, body, text) => {
    service.on('POST', '/auth/native/password', () => json(status, body));
    const { user } = show();
    await user.type(email(), 'a@b.co');
    await user.type(password(), 'secret');
    await user.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(email()).toHaveValue('a@b.co');
  });

  it('a network failure says whether the browser is offline', async () => {
    service.on('POST', '/auth/native/password', () => Promise.reject(new TypeError('Failed to fetch')));
    const { user } = show();
    await user.type(email(), 'a@b.co');
    await user.type(password(), 'secret');
    await user.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not reach the server. Your entries are kept; try again.');
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    await user.click(screen.getByRole('button', { name: 'Sign in' }));
    await vi.waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent('You’re offline. Your entries are kept; reconnect and try again.'));
  });

  it('a 429 with 30 seconds disables the buttons and counts down, then lifts the wait', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    service.on('POST', '/auth/native/password', () => json(429, { error: 'rate_limited' }, { 'Retry-After': '30' }));
    const { user } = show();
    await user.type(email(), 'a@b.co');
    await user.type(password(), 'secret');
    await user.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(await screen.findByText('Try again in 30 seconds.')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('Too many attempts. Wait before trying again.');
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Continue with Google' })).toBeDisabled();
    await act(async () => {
      vi.advanceTimersByTime(1000);
    });
    expect(screen.getByText('Try again in 29 seconds.')).toBeInTheDocument();
    await act(async () => {
      vi.advanceTimersByTime(29_000);
    });
    expect(screen.queryByText(/Try again in/)).toBeNull();
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeEnabled();
    expect(service.calls).toHaveLength(1);
  });

  it('an account whose automatic sign-in fails shows "Account created"', async () => {
    service.on('POST', '/auth/native/register', () => json(201, { ok: true }));
    service.on('POST', '/auth/native/password', () => json(500, {}));
    const { user, onSignedIn } = show();
    await user.click(screen.getByRole('button', { name: 'Create an account' }));
    await user.type(email(), 'new@b.co');
    await user.type(password(), 'long enough');
    await user.type(screen.getByLabelText('Confirm password'), 'long enough');
    await user.click(screen.getByRole('button', { name: 'Create account' }));
    await vi.waitFor(() => expect(heading()).toHaveTextContent('Account created'));
    expect(screen.getByText('Your account is ready. Sign in with your email and password.')).toBeInTheDocument();
    expect(onSignedIn).not.toHaveBeenCalled();
    await user.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(heading()).toHaveTextContent('Sign in');
    expect(email()).toHaveValue('new@b.co');
  });

  it('asks for a recovery link and confirms it', async () => {
    service.on('POST', '/auth/native/forgot-password', () => json(200, { ok: true }));
    const { user } = show();
    await user.click(screen.getByRole('button', { name: 'Forgot password?' }));
    expect(heading()).toHaveTextContent('Recover access');
    await user.type(email(), 'a@b.co');
    await user.click(screen.getByRole('button', { name: 'Send recovery link' }));
    await vi.waitFor(() => expect(heading()).toHaveTextContent('Check your email'));
    expect(service.calls[0]!.body).toEqual({ email: 'a@b.co' });
  });

  it('a reset link switches to a new password, and expires after an hour', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { rerender } = show();
    await act(async () => {
      await handleDeepLinks([`orvanta://auth/reset-password?token=${'t'.repeat(40)}`]);
    });
    rerender(pendingDeepLink());
    expect(heading()).toHaveTextContent('Choose a new password');
    expect(screen.queryByLabelText('Email')).toBeNull();
    expect(screen.getByLabelText('New password')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Cancel and return to sign in' })).toBeInTheDocument();
    await act(async () => {
      vi.advanceTimersByTime(RESET_LINK_LIFETIME_MS);
    });
    expect(heading()).toHaveTextContent('This link is no longer valid');
    expect(pendingDeepLink()).toBeNull();
  });

  it('a reset refused as invalid_or_expired_token leads to "Request a new link" and recovery, e-mail kept', async () => {
    service.on('POST', '/auth/native/forgot-password', () => json(200, {}));
    service.on('POST', '/auth/native/reset-password', () => json(400, { error: 'invalid_or_expired_token' }));
    const { user, rerender } = show();
    await user.type(email(), 'kept@b.co');
    await act(async () => {
      await handleDeepLinks([`orvanta://auth/reset-password?token=${'t'.repeat(40)}`]);
    });
    rerender(pendingDeepLink());
    await user.type(screen.getByLabelText('New password'), 'new secret');
    await user.type(screen.getByLabelText('Confirm password'), 'new secret');
    await user.click(screen.getByRole('button', { name: 'Update password' }));
    await vi.waitFor(() => expect(heading()).toHaveTextContent('This link is no longer valid'));
    expect(service.callsTo('/auth/native/reset-password')[0]!.body).toEqual({ token: 't'.repeat(40), newPassword: 'new secret' });
    await user.click(screen.getByRole('button', { name: 'Request a new link' }));
    expect(heading()).toHaveTextContent('Recover access');
    expect(email()).toHaveValue('kept@b.co');
  });

  it('an unavailable-links notice is shown once and the link dismissed', async () => {
    orvanta.failing.set('plugin:deep-link|get_current', 'broken');
    const { startDeepLinks } = await import('../account/deepLinks');
    await startDeepLinks().catch(() => undefined);
    show(pendingDeepLink());
    expect(screen.getByRole('alert')).toHaveTextContent('Desktop links are unavailable. Restart the app and open your link again.');
    expect(pendingDeepLink()).toBeNull();
    expect(heading()).toHaveTextContent('Sign in');
  });

  it('the back button ends a waiting Google sign-in without a word and stops its receiver', async () => {
    const { user } = show();
    await user.click(screen.getByRole('button', { name: 'Continue with Google' }));
    expect(await screen.findByRole('button', { name: /Waiting for browser…/ })).toBeDisabled();
    await vi.waitFor(() => expect(orvanta.callsOf('plugin:opener|open_url')).toHaveLength(1));
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await vi.waitFor(() => expect(orvanta.callsOf('auth_loopback_stop')).toHaveLength(1));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: 'Continue with Google' })).toBeEnabled();
  });

  it('a Google sign-in that can’t finish says so', async () => {
    const { user } = show();
    await user.click(screen.getByRole('button', { name: 'Continue with Google' }));
    await vi.waitFor(() => expect(orvanta.callsOf('plugin:opener|open_url')).toHaveLength(1));
    const url = new URL(String(orvanta.callsOf('plugin:opener|open_url')[0]!.args.url));
    act(() => orvanta.emit('auth-loopback', `http://127.0.0.1:40123/callback?state=${url.searchParams.get('state')}&error=denied`));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Google sign-in was cancelled or could not finish. Try again, or sign in with email.',
    );
  });
});

describe('one step at a time', () => {
  const fillSignIn = async (user: ReturnType<typeof userEvent.setup>) => {
    await user.type(email(), 'a@b.co');
    await user.type(password(), 'secret');
  };

  it('a second press while a sign-in runs is ignored, even in the same moment', async () => {
    const answer = deferred<Response>();
    service.on('POST', '/auth/native/password', () => answer.promise);
    const { user, onSignedIn } = show();
    await fillSignIn(user);
    const form = email().closest('form')!;
    act(() => {
      fireEvent.submit(form);
      fireEvent.submit(form);
    });
    await vi.waitFor(() => expect(service.calls).toHaveLength(1));
    expect(screen.getByRole('button', { name: 'Continue with Google' })).toBeDisabled();
    act(() => fireEvent.submit(form));
    await act(async () => answer.resolve(json(200, SESSION_ANSWER)));
    await vi.waitFor(() => expect(onSignedIn).toHaveBeenCalledOnce());
    expect(service.calls).toHaveLength(1);
    expect(orvanta.callsOf('plugin:opener|open_url')).toHaveLength(0);
  });

  it('a failure shown is cleared by the next try, which then shows its own end', async () => {
    const second = deferred<Response>();
    service.on('POST', '/auth/native/password', () => (service.calls.length === 1 ? json(401, {}) : second.promise));
    const { user } = show();
    await fillSignIn(user);
    await user.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Email or password is incorrect.');
    await user.click(screen.getByRole('button', { name: 'Sign in' }));
    await vi.waitFor(() => expect(service.calls).toHaveLength(2));
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => second.resolve(json(500, {})));
    expect(await screen.findByRole('alert')).toHaveTextContent('Something went wrong. Your entries are kept; try again.');
  });

  it('going back from a running step frees the screen at once, and that step’s late answer shows nothing', async () => {
    const late = deferred<Response>();
    service.on('POST', '/auth/native/forgot-password', () => late.promise);
    service.on('POST', '/auth/native/password', () => json(200, SESSION_ANSWER));
    const { user, onSignedIn } = show();
    await user.click(screen.getByRole('button', { name: 'Forgot password?' }));
    await user.type(email(), 'a@b.co');
    await user.click(screen.getByRole('button', { name: 'Send recovery link' }));
    await vi.waitFor(() => expect(service.callsTo('/auth/native/forgot-password')).toHaveLength(1));
    await user.click(screen.getByRole('button', { name: 'Cancel and return to sign in' }));
    expect(heading()).toHaveTextContent('Sign in');
    expect(heading()).toHaveFocus();
    expect(service.callsTo('/auth/native/forgot-password')[0]!.signal?.aborted).toBe(true);
    // The step let go is still out; a new one runs all the same.
    await user.type(password(), 'secret');
    await user.click(screen.getByRole('button', { name: 'Sign in' }));
    await vi.waitFor(() => expect(onSignedIn).toHaveBeenCalledOnce());
    await act(async () => late.resolve(json(500, {})));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(heading()).toHaveTextContent('Sign in');
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeEnabled();
  });
});
