// The settings page: the list of sections on the left, the chosen one on the right. The section is
// part of the address ("/ajustes?seccion=privacidad"), so other pages can link straight to it.
import { useEffect, useRef } from 'react';
import { useSearchParams } from 'react-router';
import { Icon, cx } from '../../events/kit';
import { sectionFor, settingsSections } from './sections';
import './ajustes.css';

export default function AjustesPage() {
  const [params, setParams] = useSearchParams();
  const section = sectionFor(params.get('seccion'));
  const content = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = content.current;
    if (el) {
      el.scrollTop = 0;
      el.scrollLeft = 0;
    }
  }, [section.slug]);

  const { Component } = section;
  return (
    <div className="lv-settings">
      <div className="lv-settings__side">
        <div className="lv-settings__title">Ajustes</div>
        <nav aria-label="Secciones de ajustes">
          <ul className="lv-settings__list">
            {settingsSections.map((s) => {
              const current = s.slug === section.slug;
              return (
                <li key={s.slug}>
                  <button
                    type="button"
                    className={cx('lv-settings__link', current && 'is-current')}
                    aria-current={current ? 'page' : undefined}
                    onClick={() => setParams({ seccion: s.slug })}
                  >
                    <Icon name={s.icon} />
                    <span>{s.label}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        </nav>
      </div>
      <section className="lv-settings__content" aria-labelledby="ajustes-titulo" ref={content} data-section={section.slug}>
        <div className="lv-settings__inner">
          <Component key={section.slug} />
        </div>
      </section>
    </div>
  );
}
