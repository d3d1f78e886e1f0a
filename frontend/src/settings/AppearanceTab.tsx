// The appearance tab: light or dark, and the language.
import { useLingui } from '@lingui/react/macro';
import { useRef, useState } from 'react';

import { RadioGroup } from '../components/form/RadioGroup';
import { activateLanguage, detectSystemLanguage, languageNames, readLanguageSetting, saveLanguageSetting, type LanguageSetting } from '../i18n';
import { useRequest } from '../lib/useRequest';
import { applyAppearance, readAppearance, saveAppearance, type Appearance } from '../state/appearance';

export function AppearanceTab() {
  const { t } = useLingui();
  // What the person chose here wins over what was stored.
  const storedTheme = useRequest('appearance', () => readAppearance());
  const storedLanguage = useRequest('language', () => readLanguageSetting());
  const [chosenTheme, setTheme] = useState<Appearance | null>(null);
  const [chosenLanguage, setLanguage] = useState<LanguageSetting | null>(null);
  const theme = chosenTheme ?? storedTheme.data ?? 'light';
  const language = chosenLanguage ?? storedLanguage.data ?? 'system';
  const choice = useRef(0);
  const chooseTheme = (value: string) => {
    const next = value as Appearance;
    setTheme(next);
    applyAppearance(next);
    void saveAppearance(next);
  };
  const chooseLanguage = async (value: string) => {
    const next = value as LanguageSetting;
    const mine = ++choice.current;
    try {
      const applied = await activateLanguage(next);
      if (!applied || mine !== choice.current) return;
      setLanguage(next);
      await saveLanguageSetting(next);
    } catch {
      // a language that can't be loaded leaves the earlier choice
    }
  };
  const system = languageNames[detectSystemLanguage()];
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  return (
    <div className="flex flex-col gap-6">
      <section className="flex flex-col gap-2">
        <h2 id="theme-heading" className="font-semibold">{t`Theme`}</h2>
        <RadioGroup
          aria-label={t`Theme`}
          value={theme}
          onChange={chooseTheme}
          options={[
            { value: 'light', label: t`Light` },
            { value: 'dark', label: t`Dark` },
            { value: 'system', label: t`Match system` },
          ]}
        />
        <p className="text-[13px] text-muted">{t`Stored on this device only.`}</p>
      </section>
      <section className="flex flex-col gap-2">
        <h2 className="font-semibold">{t`Language`}</h2>
        <RadioGroup
          aria-label={t`Language`}
          value={language}
          onChange={(value) => void chooseLanguage(value)}
          options={[
            { value: 'en', label: <span lang="en">{languageNames.en}</span> },
            { value: 'vi', label: <span lang="vi">{languageNames.vi}</span> },
            { value: 'system', label: t`Match system` },
          ]}
        />
        <p className="text-[13px] text-muted">
          {language === 'system'
            ? t`Match system follows this computer’s language: ${system}. Stored on this device only.`
            : t`Applies now to every page. Stored on this device only.`}
        </p>
      </section>
      <section className="flex flex-col gap-2">
        <h2 className="font-semibold">{t`Time zone`}</h2>
        <p className="text-sm">{t`${zone} · from this computer`}</p>
      </section>
    </div>
  );
}
