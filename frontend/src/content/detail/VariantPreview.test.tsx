import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { VariantPreview } from './VariantPreview';

describe('a copy’s preview', () => {
  it('shows each medium’s description, and “None” where it has none rather than the file’s id', () => {
    render(
      <I18nProvider i18n={i18n}>
        <VariantPreview variant={{ body: 'Fresh leaves', media: [{ mediaId: 'm-42', altText: 'A cup of green tea' }, { mediaId: 'm-43', altText: '' }] }} />
      </I18nProvider>,
    );
    const value = (label: string) => screen.getByText(label).nextElementSibling?.textContent;
    expect(value('Caption')).toBe('Fresh leaves');
    expect(value('Media 1')).toBe('A cup of green tea');
    expect(value('Media 2')).toBe('None');
    expect(screen.queryByText('m-43')).toBeNull();
  });
});
