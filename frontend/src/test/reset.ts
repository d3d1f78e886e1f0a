import { resetApiForTests } from '../account/api';
import { resetDeepLinksForTests } from '../account/deepLinks';
import { resetSessionStateForTests, type AccountSession } from '../account/session';
import { resetStoresForTests } from '../lib/store';
import { resetFake, type FakeOrvanta } from './fakeOrvanta';

/** A fresh page: no module state left from the case before. */
export function freshPage(): FakeOrvanta {
  resetSessionStateForTests();
  resetStoresForTests();
  resetDeepLinksForTests();
  resetApiForTests();
  window.localStorage.clear();
  return resetFake();
}

export function sessionFor(id: string, access = `access-${id}`, refresh = `refresh-${id}`): AccountSession {
  return { accessToken: access, refreshToken: refresh, expiresAt: 1_000, user: { id, email: `${id}@example.com` } };
}
